// Registration of the HQ's public address with the directory: three
// endpoints on port 9528 tried in turn from DnsIndex, the answer shown in the
// activity log. Free functions, called on the console's main thread; they
// block while connecting and reading.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TIOer;

inline constexpr uint16_t kDirectoryPort = 9528;
inline constexpr int kDirectoryEndpointCount = 3;
// The environment variable that names the machine's directory endpoints:
// three host names or dotted addresses separated by commas, in endpoint
// order; blanks around each item are ignored.
inline constexpr const char* kDirectoryHostsVariable = "HUBSVC_DIRECTORY_HOSTS";
// The answer when no endpoint could be reached.
inline constexpr const char* kNotConnectedAnswer = "***未连接***";

// The endpoints in order: kDirectoryHostsVariable when it holds exactly three
// non-empty items, otherwise the built-in placeholders under the reserved
// "example" domain, which never resolve. Read on every call.
std::vector<std::string> DirectoryHosts();

// The host of endpoint index; an index outside 0..2 is first set to 0.
std::string PickDirectoryEndpoint(int& index);

// Connects to the endpoints from index on, each tried once with wrap-around,
// and answers the first reachable one's reply to UploadHqIp(userName), or
// kNotConnectedAnswer. On return index names the endpoint that answered, or
// holds its starting value when none did.
std::string ReportHqAddress(const std::string& userName, int& index);

// One registration. dnsIndex is the configured DnsIndex: a text that is not a
// whole number becomes "0"; when an endpoint other than the one it named
// answered, it takes that endpoint's index and saveDnsIndex (when set) is
// called with it, so the configuration file is written only then. The
// answer goes to log (when given) as the "SysIpAddr" status; an answer
// beginning with "ErrMsg" (any case) shows "获取外网IP失败" and logs the rest of
// it from the seventh character as an error. Answers true for such an error
// report: the caller stops registering. Only saveDnsIndex may throw.
bool RegisterHqAddress(const std::string& userName, std::string& dnsIndex, TIOer* log,
                       const std::function<void(const std::string&)>& saveDnsIndex);
