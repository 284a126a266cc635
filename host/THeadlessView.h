// The console without a display (service mode, `serve`): every log entry,
// status-line change and window change is written to standard output as one
// UTF-8 line "time kind text", and the entry's hooks hear of status lines.
// Message boxes go to the installed message-box back end. Console's thread,
// except the log mirror, which runs on whichever thread logs.
#pragma once

#include <functional>
#include <string>

#include "host/TConsoleView.h"

class THeadlessView : public TConsoleView {
 public:
  // onStatusLine (may be empty) gets each changed status line as UTF-8.
  explicit THeadlessView(std::function<void(const std::string&)> onStatusLine);

  void SetCaption(const std::string& caption) override;
  void SetSize(int width, int height) override;
  void SetVisible(bool visible) override;
  void SetSwitch(const std::string& value) override;
  void SetContentColumnWidth(int width) override;
  void AttachLog(TIOer& log) override;
  int MessageBox(const std::string& text, unsigned flags, const std::string& caption) override;
  bool ShowSetForm(TfHubsvc& console) override;

  // The word a line shows for a log kind (TLogKind): info, error, status.
  static const char* KindName(int kind);
  // The start sequence's waiting reason (GBK), as one line "time state
  // text"; the entry calls it when the reason first appears and when it
  // changes.
  static void WriteStartState(const std::string& state);

 private:
  void WriteWindowLine(const std::string& gbkText);

  std::function<void(const std::string&)> OnStatusLine;
};
