// Where the install sequence shows what it does: the installing page's
// status text, path text and two progress bars, the post-install status
// popup, and message boxes. The wizard's window, the unattended mode's
// standard output, or a test recorder implement it. Called on the thread
// that runs the sequence.
#pragma once

#include <string>

class TInstallView {
 public:
  virtual ~TInstallView() = default;

  virtual void SetStatus(const std::string& text) = 0;          // EInstallProcess
  virtual void SetPathText(const std::string& text) = 0;        // LExtractFilesInfo
  virtual void SetOverallMaximum(int maximum) = 0;              // ProgressBar1
  virtual void SetOverallPosition(int position) = 0;
  virtual void SetItemPosition(int percent) = 0;                // ZipBar, 0..100
  virtual void ShowProcessStatus(const std::string& text) = 0;  // TfProcess.ShowStatus
  // Lets pending window messages run; nothing to do without windows.
  virtual void ProcessMessages() {}
  // The wizard hides while the post-install steps run and must come back
  // afterwards, also after an error; nothing to do without windows.
  virtual void SetWizardVisible(bool /*visible*/) {}
  // What made a step fail (GBK), also where the design shows no message: an
  // entry skipped, a step that went wrong. The unattended mode prints it;
  // nothing to do in the windows, which show the designed boxes.
  virtual void ReportFailure(const std::string& /*cause*/) {}
  // A message box (text and caption GBK, Windows style flags); answers the
  // button pressed.
  virtual int ShowMessage(const std::string& text, unsigned flags, const std::string& caption) = 0;
};
