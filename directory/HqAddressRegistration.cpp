#include "directory/HqAddressRegistration.h"

#include <strings.h>

#include <cstdlib>
#include <ctime>
#include <iterator>

#include "directory/TRmoHelper.h"
#include "log/TIOer.h"
#include "platform/TMetrics.h"
#include "platform/TextHelpers.h"

namespace {

// The directory's real host names belong to whoever runs it; these reserved
// names only hold the places until the machine configures the list.
const char* const kBuiltInHosts[kDirectoryEndpointCount] = {
    "dir0.hubsvc.example",
    "dir1.hubsvc.example",
    "dir2.hubsvc.example",
};

const char kErrorPrefix[] = "ErrMsg";
constexpr size_t kErrorPrefixLength = sizeof kErrorPrefix - 1;

bool IsErrorReport(const std::string& answer) {
  return StartsText(answer, kErrorPrefix);
}

TMetrics::TGauge RegistrationLastSuccess(
    "hubsvc_registration_last_success_timestamp_seconds",
    "When the directory last registered the HQ's address, in seconds since the epoch; 0 before the first time.");
TMetrics::TCounter RegistrationFailures(
    "hubsvc_registration_failures_total",
    "Address registrations that failed: no directory endpoint answered, or it answered with an error report.");

}  // namespace

std::vector<std::string> DirectoryHosts() {
  const std::vector<std::string> builtIn(std::begin(kBuiltInHosts), std::end(kBuiltInHosts));
  const char* configured = std::getenv(kDirectoryHostsVariable);
  if (configured == nullptr) return builtIn;
  std::vector<std::string> hosts;
  const std::string text = configured;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    hosts.push_back(Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), " \t"));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // A half-configured list would send some registrations to the wrong place
  // and shift the endpoints' indexes: all or nothing.
  if (hosts.size() != kDirectoryEndpointCount) return builtIn;
  for (const std::string& host : hosts) {
    if (host.empty()) return builtIn;
  }
  return hosts;
}

std::string PickDirectoryEndpoint(int& index) {
  if (index < 0 || index >= kDirectoryEndpointCount) index = 0;
  return DirectoryHosts()[static_cast<size_t>(index)];
}

std::string ReportHqAddress(const std::string& userName, int& index) {
  const int startIndex = index;
  std::string host = PickDirectoryEndpoint(index);
  TRmoHelper helper(kDirectoryPort);
  for (int attempt = 0; attempt < kDirectoryEndpointCount; ++attempt) {
    if (helper.ConnectHost(host, kDirectoryPort) == 0) return helper.Client->UploadHqIp(userName);
    ++index;
    host = PickDirectoryEndpoint(index);
  }
  // Three failures bring an index in range back to where it started; one
  // that started out of range is put back as well, so that nothing is
  // rewritten when nothing answered.
  index = startIndex;
  return kNotConnectedAnswer;
}

bool RegisterHqAddress(const std::string& userName, std::string& dnsIndex, TIOer* log,
                       const std::function<void(const std::string&)>& saveDnsIndex) {
  if (!IsInteger(dnsIndex)) dnsIndex = "0";
  const int startIndex = static_cast<int>(std::strtol(dnsIndex.c_str(), nullptr, 10));
  int index = startIndex;
  const std::string answer = ReportHqAddress(userName, index);
  if (index != startIndex) {
    dnsIndex = std::to_string(index);
    if (saveDnsIndex) saveDnsIndex(dnsIndex);
  }
  // The stop flag follows the answer alone: a directory that refuses the
  // account refuses it whether or not there is a log to show it in.
  const bool stop = IsErrorReport(answer);
  // An endpoint that answered nothing at all registered nothing either.
  if (stop || answer.empty() || answer == kNotConnectedAnswer) {
    RegistrationFailures.Add();
  } else {
    RegistrationLastSuccess.Set(static_cast<int64_t>(std::time(nullptr)));
  }
  if (log != nullptr) {
    if (stop) {
      log->Log("SysIpAddr\t获取外网IP失败", lkStatus);
      log->Log(answer.substr(kErrorPrefixLength), lkError);
    } else {
      log->Log("SysIpAddr\t" + answer, lkStatus);
    }
  }
  return stop;
}
