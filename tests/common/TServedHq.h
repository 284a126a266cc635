// hubsvc serve run as a process for tests: on a free loopback port over an
// embedded database file in a test's folder, stopped as an operator would
// (StopChild), which must exit 0 and release the service. Owned by one
// test.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class TServedHq {
 public:
  // program is the built hubsvc; options follow the defaults. With tlsOnly
  // Port is the TLS port and there is no plain listener (options then name
  // the certificate and key). environment ("NAME=value") is added to the
  // test's own.
  TServedHq(const std::string& program, const std::filesystem::path& folder, const std::vector<std::string>& options,
            bool tlsOnly = false, const std::vector<std::string>& environment = {});
  ~TServedHq();
  TServedHq(const TServedHq&) = delete;
  TServedHq& operator=(const TServedHq&) = delete;

  // Until the port accepts and the database is open; false when the server
  // ended or did not get there within 30 s.
  bool WaitUntilReady();
  // Ends the server as a crash or an operator's kill -9 would (KillChild),
  // nothing released.
  void Kill();
  // What the server printed so far.
  std::string Log() const;

  const std::filesystem::path Folder;
  const uint16_t Port;

 private:
  pid_t Pid = -1;
};
