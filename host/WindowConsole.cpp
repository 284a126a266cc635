// The plugin's entry: the console window, its notification-area icon and the
// settings dialog over the console logic, on the Qt event loop.
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include <memory>

#include "host/ConsoleMode.h"
#include "host/TConsoleWindow.h"
#include "host/TWindowPoster.h"
#include "host/TWindowTimer.h"
#include "host/TfHubsvc.h"
#include "host/WindowsPlugin.h"
#include "qtplatform/TQtMessageBox.h"

extern "C" int HubsvcRunWindowConsole(const TConsoleOptions& options) {
  const int signalFd = OpenConsoleSignals();
  if (signalFd < 0) return 1;

  int argc = 1;
  char name[] = "hubsvc";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  // The console hides itself; only a confirmed exit or a stop ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  std::shared_ptr<TMessageBoxBackend> previous = SetMessageBoxBackend(std::make_shared<TQtMessageBox>());

  int exitCode = 0;
  {
    TWindowPoster poster;
    TConsoleWindow window(QSystemTrayIcon::isSystemTrayAvailable(), options.OnStatusLine);
    TfHubsvc console(window, poster, options);
    TWindowTimer timer1(console.Timer1), timerInit(console.TimerInit), dnsTimer(console.DnsTimer);
    window.Connect(&console);
    console.OnClosed = [&exitCode](int code) {
      exitCode = code;
      QCoreApplication::exit(code);
    };
    QSocketNotifier signalNotifier(signalFd, QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
      signalfd_siginfo info{};
      while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        HandleConsoleSignal(console, options, static_cast<int>(info.ssi_signo), [] { QCoreApplication::exit(0); });
      }
    });
    console.FormCreate();
    QApplication::exec();
    window.Connect(nullptr);
    console.FormDestroy();
  }
  SetMessageBoxBackend(previous);
  close(signalFd);
  return exitCode;
}
