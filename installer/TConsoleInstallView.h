// The unattended mode's view: progress and status texts as UTF-8 lines on
// standard output, message boxes and failure causes as lines on standard
// error, boxes answered with their first button.
#pragma once

#include <cstdio>
#include <string>

#include "installer/TInstallView.h"

class TConsoleInstallView : public TInstallView {
 public:
  TConsoleInstallView(std::FILE* out, std::FILE* err) : Out(out), Err(err) {}

  void SetStatus(const std::string& text) override;
  void SetPathText(const std::string& text) override;
  void SetOverallMaximum(int maximum) override;
  void SetOverallPosition(int position) override;
  void SetItemPosition(int percent) override;
  void ShowProcessStatus(const std::string& text) override;
  void ReportFailure(const std::string& cause) override;
  int ShowMessage(const std::string& text, unsigned flags, const std::string& caption) override;

 private:
  void Line(std::FILE* stream, const std::string& gbk);

  std::FILE* Out;
  std::FILE* Err;
  int Maximum = 0;
  int LastPosition = -1;
};
