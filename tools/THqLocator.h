// Where the relay finds the HQ: a fixed address, or the address the
// directory knows for the HQ's account (the server-information request
// "GetHqIp"), asked once and kept until a connection to it fails, as branch
// programs find it. Shared by the relay's connection threads; any thread may
// call. One look-up runs at a time, outside the lock: callers that come
// while it runs wait for its result instead of asking again themselves.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/TMutex.h"

class TRelayLog;

struct THqAddress {
  std::string Host;  // dotted IPv4 address or host name
  uint16_t Port = 0;
};

class THqLocator {
 public:
  // The HQ is always at fixed.
  explicit THqLocator(THqAddress fixed);
  // The HQ of account hqUser (GBK) listens on hqPort at the address that
  // the first directory of directories to answer gives; each answer found
  // goes to log.
  THqLocator(std::string hqUser, uint16_t hqPort, std::vector<THqAddress> directories, TRelayLog& log);
  THqLocator(const THqLocator&) = delete;
  THqLocator& operator=(const THqLocator&) = delete;

  // The HQ's address. Raises ERmoError (a Connection failure) when no
  // directory answers, or the answer is empty or no IPv4 address; callers
  // that waited for the same look-up get the same failure.
  THqAddress Locate();
  // A connection to failed did not succeed: the next Locate asks the
  // directory again. Never waits for a look-up.
  void Forget(const THqAddress& failed);
  // Where connections go, for the log (UTF-8).
  std::string Description() const;

 private:
  // What a look-up found: the host, or why none (GBK).
  struct TLookUpResult {
    std::string Host;
    std::string Failure;
  };
  // Runs the look-up this caller started and hands its result to those
  // waiting for it.
  void LookUp(std::promise<TLookUpResult>& started);
  // Asks the directories in turn from first; sets answering to the one that
  // answered.
  std::string AskDirectories(size_t first, size_t& answering) const;

  const std::optional<THqAddress> Fixed;
  const std::string HqUser;
  const uint16_t HqPort = 0;
  const std::vector<THqAddress> Directories;
  TRelayLog* const Log = nullptr;
  TMutex LookupLock;
  std::string KnownHost GUARDED_BY(LookupLock);
  size_t AnsweringDirectory GUARDED_BY(LookupLock) = 0;
  // The look-up under way, while one is; its result is the host or the
  // failure.
  std::optional<std::shared_future<TLookUpResult>> Running GUARDED_BY(LookupLock);
};
