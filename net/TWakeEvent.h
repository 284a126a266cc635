// A wake-up that a waiting loop watches beside its sockets: once signalled it
// is readable until cleared. TWakeEvent_posix.cpp makes it an eventfd,
// TWakeEvent_win32.cpp a connected pair of sockets on the loopback address
// (Winsock waits on sockets only). Owned by the loop's owner; Signal from any
// thread, Clear from the loop's.
#pragma once

#include "net/SocketCalls.h"

class TWakeEvent {
 public:
  // Throws std::system_error when the system gives none.
  TWakeEvent();
  ~TWakeEvent();
  TWakeEvent(const TWakeEvent&) = delete;
  TWakeEvent& operator=(const TWakeEvent&) = delete;

  // Never blocks: an event that cannot take more is readable already.
  void Signal();
  void Clear();
  // What a wait watches for reading (WaitForSockets, TSocketPoller).
  TSocketHandle Handle() const { return Reader; }

 private:
  TSocketHandle Reader = kNoSocket;
  // Where Signal writes; the reader itself where one handle does both.
  TSocketHandle Writer = kNoSocket;
};
