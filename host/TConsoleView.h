// What the console window shows, as the console's logic tells it: the
// window's size and visibility, the switch, the log and status views (kept
// by the activity log) and message boxes. The window, the headless view and
// tests implement it. Called on the console's thread only.
#pragma once

#include <string>

class TIOer;
class TfHubsvc;

class TConsoleView {
 public:
  virtual ~TConsoleView() = default;

  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetSize(int width, int height) = 0;
  virtual void SetVisible(bool visible) = 0;
  // "Y" or "N" (shown as "启用" and "未启用"); any other value as it is.
  virtual void SetSwitch(const std::string& value) = 0;
  virtual void SetContentColumnWidth(int width) = 0;
  // The activity log once it exists; it keeps the log and status views.
  virtual void AttachLog(TIOer& log) = 0;
  // texts GBK, flags and answer as platform/MessageBox.h.
  virtual int MessageBox(const std::string& text, unsigned flags, const std::string& caption) = 0;
  // Shows the settings dialog over the console modally, its logic working on
  // console; answers whether it closed with the OK result. A view without
  // windows has no dialog and answers false.
  virtual bool ShowSetForm(TfHubsvc& console) = 0;
  // Why the service does not serve (GBK): switched off, or waiting for its
  // database; once each time the reason changes. A window says as much with
  // its switch and its log, and shows nothing more.
  virtual void ShowStartState(const std::string&) {}
};
