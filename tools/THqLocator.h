// Where the relay finds the HQ: a fixed address, or the address the
// directory knows for the HQ's account (the server-information request
// "GetHqIp"), asked once and kept until a connection to it fails, as branch
// programs find it. Shared by the relay's connection threads; any thread may
// call, and directory lookups happen one at a time.
#pragma once

#include <cstdint>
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
  // directory answers, or the answer is empty or no IPv4 address.
  THqAddress Locate();
  // A connection to failed did not succeed: the next Locate asks the
  // directory again.
  void Forget(const THqAddress& failed);
  // Where connections go, for the log (UTF-8).
  std::string Description() const;

 private:
  // Asks the directories in turn, from the one that answered last.
  std::string AskDirectories() REQUIRES(LookupLock);

  const std::optional<THqAddress> Fixed;
  const std::string HqUser;
  const uint16_t HqPort = 0;
  const std::vector<THqAddress> Directories;
  TRelayLog* const Log = nullptr;
  TMutex LookupLock;
  std::string KnownHost GUARDED_BY(LookupLock);
  size_t AnsweringDirectory GUARDED_BY(LookupLock) = 0;
};
