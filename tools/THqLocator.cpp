#include "tools/THqLocator.h"

#include <exception>
#include <utility>

#include "directory/HostAddress.h"
#include "platform/GbkText.h"
#include "tools/ERmoError.h"
#include "tools/TRelayLog.h"
#include "tools/TRmoClientSession.h"

namespace {

// A directory that does not answer within this holds up only the branch
// program that is waiting for the HQ.
constexpr int kDirectoryTimeoutMs = 10000;

std::string Endpoint(const THqAddress& address) { return address.Host + ":" + std::to_string(address.Port); }

}  // namespace

THqLocator::THqLocator(THqAddress fixed) : Fixed(std::move(fixed)) {}

THqLocator::THqLocator(std::string hqUser, uint16_t hqPort, std::vector<THqAddress> directories, TRelayLog& log)
    : HqUser(std::move(hqUser)), HqPort(hqPort), Directories(std::move(directories)), Log(&log) {}

std::string THqLocator::Description() const {
  if (Fixed) return Endpoint(*Fixed);
  return "the HQ of " + GbkToUtf8(HqUser) + " (port " + std::to_string(HqPort) + ")";
}

THqAddress THqLocator::Locate() {
  if (Fixed) return *Fixed;
  std::promise<TLookUpResult> started;
  std::shared_future<TLookUpResult> running;
  bool asking = false;
  {
    TMutexLock guard(LookupLock);
    if (!KnownHost.empty()) return {KnownHost, HqPort};
    if (!Running) {
      Running = started.get_future().share();
      asking = true;
    }
    running = *Running;
  }
  // The directories are asked without the lock, so that a slow answer holds
  // only those who need it, and once for all of them.
  if (asking) LookUp(started);
  const TLookUpResult& result = running.get();
  // Each caller raises a failure of its own: an exception object is never
  // shared between threads.
  if (!result.Failure.empty()) throw ERmoError(TRmoFailure::Connection, result.Failure);
  return {result.Host, HqPort};
}

void THqLocator::Forget(const THqAddress& failed) {
  if (Fixed) return;
  TMutexLock guard(LookupLock);
  if (failed.Host == KnownHost) KnownHost.clear();
}

void THqLocator::LookUp(std::promise<TLookUpResult>& started) {
  size_t first;
  {
    TMutexLock guard(LookupLock);
    first = AnsweringDirectory;
  }
  size_t answering = first;
  TLookUpResult result;
  try {
    result.Host = AskDirectories(first, answering);
  } catch (const std::exception& error) {
    result.Failure = error.what();
  }
  {
    TMutexLock guard(LookupLock);
    if (result.Failure.empty()) KnownHost = result.Host;
    AnsweringDirectory = answering;
    Running.reset();
  }
  started.set_value(std::move(result));
}

std::string THqLocator::AskDirectories(size_t first, size_t& answering) const {
  // The messages are GBK, as every ERmoError's; the log line is UTF-8.
  std::string unreachable;
  for (size_t attempt = 0; attempt < Directories.size(); ++attempt) {
    const THqAddress& directory = Directories[(first + attempt) % Directories.size()];
    std::string answer;
    try {
      TRmoClientSession session(directory.Host, directory.Port, kDirectoryTimeoutMs);
      answer = session.ServerInfo("GetHqIp\t" + HqUser, false);
    } catch (const ERmoError& error) {
      if (error.Failure == TRmoFailure::Connection) {
        // The next directory may answer.
        unreachable = error.what();
        continue;
      }
      throw ERmoError(TRmoFailure::Connection, "the directory at " + Endpoint(directory) + " refused to look up " +
                                                   HqUser + ": " + error.what());
    }
    answering = (first + attempt) % Directories.size();
    if (answer.empty()) {
      throw ERmoError(TRmoFailure::Connection,
                      "the directory at " + Endpoint(directory) + " knows no HQ address for " + HqUser);
    }
    if (!IsIPv4(answer)) {
      throw ERmoError(TRmoFailure::Connection, "the directory at " + Endpoint(directory) + " answered \"" + answer +
                                                   "\" for " + HqUser + ", which is no IPv4 address");
    }
    Log->Line("the directory at " + Endpoint(directory) + " places the HQ of " + GbkToUtf8(HqUser) + " at " + answer);
    return answer;
  }
  throw ERmoError(TRmoFailure::Connection, "no directory answered: " + unreachable);
}
