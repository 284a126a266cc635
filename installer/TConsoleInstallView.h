// The unattended mode's view: progress and status texts as UTF-8 lines on
// standard output, message boxes and failure causes as lines on standard
// error, boxes answered with their first button. A console has no window
// messages; its events are the signals that end a run (SIGINT, SIGTERM,
// SIGHUP): once one has arrived, the next ProcessMessages or progress step
// throws TInstallInterrupted, so that the sequence unwinds, each step's own
// clean-up (temporary files, the work folder) runs, and nothing more is
// installed. Owned by the program's entry; the thread of the sequence.
#pragma once

#include <cstdio>
#include <string>

#include "installer/TInstallView.h"

// Thrown by the view when a signal ended the run. Deliberately not a
// std::exception: the steps treat those as a failed step and go on, while
// this one must reach the program's entry.
struct TInstallInterrupted {
  int Signal;
};

class TConsoleInstallView : public TInstallView {
 public:
  // Catches SIGINT, SIGTERM and SIGHUP for the rest of the process, except
  // one the process was started ignoring (as nohup does): its handler only
  // notes the signal. Call before any thread starts.
  static void CatchInterrupts();

  TConsoleInstallView(std::FILE* out, std::FILE* err) : Out(out), Err(err) {}

  void SetStatus(const std::string& text) override;
  void SetPathText(const std::string& text) override;
  void SetOverallMaximum(int maximum) override;
  void SetOverallPosition(int position) override;
  // Progress within an entry: an interrupt abandons the entry here.
  void SetItemPosition(int percent) override;
  void ShowProcessStatus(const std::string& text) override;
  // Throws TInstallInterrupted once a signal has arrived.
  void ProcessMessages() override;
  void ReportFailure(const std::string& cause) override;
  int ShowMessage(const std::string& text, unsigned flags, const std::string& caption) override;

 private:
  void Line(std::FILE* stream, const std::string& gbk);

  std::FILE* Out;
  std::FILE* Err;
  int Maximum = 0;
  int LastPosition = -1;
};
