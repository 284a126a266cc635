// One branch program's connection carried to the HQ: a thread of its own
// finds the HQ, opens a TLS connection of its own to it and then copies the
// bytes both ways, unchanged; a side's end of sending is passed on to the
// other, and both are closed once both ends came (or either failed).
// Made by the relay's accept thread, which also interrupts and destroys it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "net/TStreamSock.h"
#include "tools/ServiceConnect.h"

class THqLocator;
class TRelayLog;

class TRelayConnection {
 public:
  // Starts the connection's thread. tls, locator and log are borrowed from
  // the relay, which outlives its connections; hqTimeoutMs bounds the
  // connection to the HQ and its handshake.
  TRelayConnection(uint64_t number, std::unique_ptr<TStreamSock> branch, const TServiceTls& tls, int hqTimeoutMs,
                   THqLocator& locator, TRelayLog& log);
  ~TRelayConnection();  // joins the thread
  TRelayConnection(const TRelayConnection&) = delete;
  TRelayConnection& operator=(const TRelayConnection&) = delete;

  // Ends both sides from another thread, whatever the connection's thread
  // waits for; it then logs the end and finishes.
  void Interrupt();
  // Whether the thread is done; it can be joined without waiting then.
  bool Finished() const { return Done; }

 private:
  void Run();
  enum class TPassed { Carried, Ended, Failed };

  // Copies bytes between the two sides until both ended their sending or
  // one failed; answers why (UTF-8), the first end's reason.
  std::string Carry();
  // Reads what from has and writes all of it to to: Ended when from ended
  // its sending, Failed when either side failed (reason then says which and
  // how).
  TPassed Pass(TStreamSock& from, TStreamSock& to, uint64_t& count, std::string& reason);

  const std::string Name;  // "#number branch-address:port", for the log
  const std::unique_ptr<TStreamSock> Branch;
  TStreamSock Hq;
  const TServiceTls& Tls;
  const int HqTimeoutMs;
  THqLocator& Locator;
  TRelayLog& Log;
  uint64_t ToHq = 0;
  uint64_t FromHq = 0;
  // The HQ ended the connection before any answer of its own.
  bool HqEndedUnanswered = false;
  std::atomic<bool> Interrupted{false};
  std::atomic<bool> Done{false};
  std::thread Worker;  // last: it starts once everything it uses is made
};
