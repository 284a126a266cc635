// The console window: a thin Qt view over TfHubsvc. It builds the designed
// elements, forwards the operator's events to the console's handlers and
// shows what the console tells it; the activity log's two views are drawn
// from the log's snapshots on the window's thread, after a queued refresh
// that the logging threads ask for. Made before the console and destroyed
// after it, on the window's thread.
#pragma once

#include <QWidget>

#include <atomic>
#include <functional>
#include <string>

#include "host/TConsoleView.h"

class QComboBox;
class QFrame;
class QListWidget;
class QMenu;
class QPushButton;
class QStatusBar;
class QSystemTrayIcon;
class QTableWidget;

class TConsoleWindow : public QWidget, public TConsoleView {
  Q_OBJECT

 public:
  // hasTray: the desktop has a notification area (hiding is then safe;
  // without one the window minimises instead). onStatusLine (may be empty)
  // hears each changed status line as UTF-8 on the thread that logged it.
  TConsoleWindow(bool hasTray, std::function<void(const std::string&)> onStatusLine);
  ~TConsoleWindow() override;

  // The console whose handlers the window's events call; nullptr before it
  // is made and after it is gone.
  void Connect(TfHubsvc* console);

  void SetCaption(const std::string& caption) override;
  void SetSize(int width, int height) override;
  void SetVisible(bool visible) override;
  void SetSwitch(const std::string& value) override;
  void SetContentColumnWidth(int width) override;
  void AttachLog(TIOer& log) override;
  int MessageBox(const std::string& text, unsigned flags, const std::string& caption) override;
  bool ShowSetForm(TfHubsvc& console) override;

  // AppEvents1's minimise: the taskbar button goes, the notification-area
  // icon stays.
  void AppEvents1Minimize();
  QMenu* PopupMenu1() const { return PopupMenu; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void CreatePanel2();
  void CreatePanel4();
  void CreatePanelStatus();
  void CreatePanelFunc();
  void CreateLogView();
  void CreateStatusView();
  void CreateStatusBar();
  void CreateTrayIcon1();
  // Any thread, under the log's lock: asks the window's thread for one
  // refresh of the views.
  void RequestRefresh();
  Q_INVOKABLE void RefreshViews();

  const bool HasTray;
  const std::function<void(const std::string&)> OnStatusLine;
  TfHubsvc* Console = nullptr;
  TIOer* Log = nullptr;
  std::atomic<bool> RefreshPending{false};

  QComboBox* ERmEnable = nullptr;
  QPushButton* BtnSet = nullptr;
  QPushButton* BtnClear = nullptr;
  QTableWidget* ListView1 = nullptr;
  QListWidget* ListBox1 = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QSystemTrayIcon* TrayIcon1 = nullptr;
  QMenu* PopupMenu = nullptr;
};
