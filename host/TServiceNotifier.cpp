#include "host/TServiceNotifier.h"

#include <systemd/sd-daemon.h>

#include "platform/GbkText.h"

void TServiceNotifier::Ready() { sd_notify(0, "READY=1"); }

void TServiceNotifier::Status(const std::string& text) {
  // A line break would end the status and let the rest of the text pass for
  // assignments of its own (READY=1, MAINPID=...).
  std::string line = GbkToUtf8(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  sd_notify(0, ("STATUS=" + line).c_str());
}

void TServiceNotifier::Stopping() { sd_notify(0, "STOPPING=1"); }
