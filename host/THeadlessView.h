// The console without a display (service mode, `serve`): every log entry,
// status-line change and reason the service does not serve is written to
// standard output as one UTF-8 line, in the format the options or
// $HUBSVC_LOG_FORMAT choose (ConsoleLineFormat.h), and the entry's hooks
// hear of status lines. There is no window, so nothing is written of one.
// Message boxes go to the installed message-box back end. Console's thread,
// except the log mirror, which runs on whichever thread logs.
#pragma once

#include <functional>
#include <string>

#include "host/ConsoleLineFormat.h"
#include "host/TConsoleOptions.h"
#include "host/TConsoleView.h"

class THeadlessView : public TConsoleView {
 public:
  // Takes the lines' format and the status-line hook (may be empty; it
  // gets each changed status line as UTF-8) from options.
  explicit THeadlessView(const TConsoleOptions& options);

  // A caption, a size, being shown and the switch belong to a window.
  void SetCaption(const std::string&) override {}
  void SetSize(int, int) override {}
  void SetVisible(bool) override {}
  void SetSwitch(const std::string&) override {}
  void SetContentColumnWidth(int) override {}
  void AttachLog(TIOer& log) override;
  int MessageBox(const std::string& text, unsigned flags, const std::string& caption) override;
  bool ShowSetForm(TfHubsvc& console) override;
  // As one line of kind "state".
  void ShowStartState(const std::string& state) override;

  // The word a line shows for a log kind (TLogKind): info, error, status.
  static const char* KindName(int kind);
  // The format $HUBSVC_LOG_FORMAT names: text when it is unset or empty,
  // and, after a line on standard error, when it names no format.
  static TLogFormat FormatFromEnvironment();

 private:
  const TLogFormat Format;
  std::function<void(const std::string&)> OnStatusLine;
};
