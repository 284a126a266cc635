// The systemd unit that registers hubsvc as the service "NJHubsvc": its file
// in the unit folder and the systemctl calls that load, enable, stop and
// disable it. Failures come back as the system's error text (empty on
// success) so that callers decide whether anybody hears of them. Main thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The service's display name and service name (the name holds no blank).
inline constexpr char kServiceName[] = "NJHubsvc";
inline constexpr char kUnitName[] = "njhubsvc.service";

class TSystemdUnit {
 public:
  // The unit folder and the systemctl program come from HUBSVC_SYSTEMD_UNIT_DIR
  // (default /etc/systemd/system) and HUBSVC_SYSTEMCTL (default systemctl on
  // PATH), so that tests and packagers can point them elsewhere.
  TSystemdUnit();
  TSystemdUnit(const TSystemdUnit&) = delete;
  TSystemdUnit& operator=(const TSystemdUnit&) = delete;

  // The unit file's text for the given program (UTF-8).
  static std::string Text(const std::filesystem::path& program);

  const std::filesystem::path& FilePath() const { return UnitFile; }
  bool IsRegistered() const;
  // Whether this process may change the registration: the unit folder is
  // writable and systemctl reaches a running service manager. Asks nothing
  // of the user and shows nothing.
  bool CanManage() const;

  // Writes the unit for this program (refusing to replace an existing one),
  // then daemon-reload and enable; a failed step leaves no unit file behind.
  std::string Install() const;
  // stop, disable, remove the file, daemon-reload.
  std::string Uninstall() const;

 private:
  // Runs systemctl with the arguments; answers "" when it exits 0, else what
  // went wrong (its last line of output, or how it ended).
  std::string Systemctl(const std::vector<std::string>& arguments) const;

  std::filesystem::path UnitFolder;
  std::filesystem::path UnitFile;
  std::string SystemctlProgram;
};
