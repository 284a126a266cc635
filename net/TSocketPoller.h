// The set of sockets an event loop waits on, each reported by an id of the
// loop's own, so that an event of a socket already gone finds nothing.
// TSocketPoller_posix.cpp keeps the set in epoll, TSocketPoller_win32.cpp in
// a table that each wait hands to WSAPoll. Owned and used by the loop's
// thread alone.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "net/SocketCalls.h"

enum class TSocketInterest {
  None,   // kept in the set, waited on for nothing
  Read,   // readable, or a connection pending on a listener
  Write,  // writable
};

class TSocketPoller {
 public:
  // Throws std::system_error when the system gives no set.
  TSocketPoller();
  ~TSocketPoller();
  TSocketPoller(const TSocketPoller&) = delete;
  TSocketPoller& operator=(const TSocketPoller&) = delete;

  void Add(TSocketHandle handle, uint64_t id, TSocketInterest interest);
  void Change(TSocketHandle handle, uint64_t id, TSocketInterest interest);
  // Must come before the socket's close: a copy of the handle in a child
  // process being started would keep a closed socket in the set.
  void Remove(TSocketHandle handle);
  // Waits at most timeoutMs (without limit for -1) until sockets are ready
  // (an error or hang-up counts), and puts the ids of at most ready.size() of
  // them into ready; answers how many. 0 after the time-out or an
  // interrupted wait.
  size_t Wait(std::span<uint64_t> ready, int timeoutMs);

 private:
  struct TState;
  const std::unique_ptr<TState> State;
};
