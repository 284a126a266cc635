// Tells systemd how the service is doing, through sd_notify: ready once the
// listener is open, the latest status line, stopping on SIGTERM. Outside
// systemd (no NOTIFY_SOCKET) every call does nothing. Any thread may call it;
// none may call it from a signal handler.
#pragma once

#include <string>

class TServiceNotifier {
 public:
  void Ready();
  // text is GBK, one status line; systemd shows it in "systemctl status".
  void Status(const std::string& text);
  void Stopping();
};
