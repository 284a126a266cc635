// The systemd unit that registers hubsvc as the service "NJHubsvc": its file
// in the unit folder, the system account the service runs as with the only
// folders and file it may write, and the systemctl calls that load, enable,
// stop and disable it. Failures come back as the system's error text (empty
// on success) so that callers decide whether anybody hears of them. Main
// thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/ServiceIdentity.h"

inline constexpr char kUnitName[] = "njhubsvc.service";

class TSystemdUnit {
 public:
  // The unit folder, the systemctl program, the service account and the
  // programs that make and delete accounts come from HUBSVC_SYSTEMD_UNIT_DIR
  // (default /etc/systemd/system), HUBSVC_SYSTEMCTL (default systemctl on
  // PATH), HUBSVC_SERVICE_USER (default hubsvc), HUBSVC_USERADD and
  // HUBSVC_USERDEL (default useradd and userdel on PATH), so that tests and
  // packagers can point them elsewhere.
  // The unit is for this program.
  TSystemdUnit();
  // The same for the program at program.
  explicit TSystemdUnit(std::filesystem::path program);
  TSystemdUnit(const TSystemdUnit&) = delete;
  TSystemdUnit& operator=(const TSystemdUnit&) = delete;

  // The unit file's text for the given program (UTF-8): run as the service
  // account, in a sandbox where it may write only its data folder
  // ($HUBSVC_DATA_DIR, else data/ beside the program or /var/lib/hubsvc for
  // one installed under /usr, passed on to it), its log folder (log/ beside
  // the program, or /var/log/hubsvc) and its settings file.
  static std::string Text(const std::filesystem::path& program);

  // The first folder on the way to program, or program itself, that the
  // account with the ids (its primary group only) may not pass or run;
  // empty when it reaches the program.
  static std::filesystem::path PathClosedTo(const std::filesystem::path& program, uid_t uid, gid_t gid);

  const std::filesystem::path& FilePath() const { return UnitFile; }
  bool IsRegistered() const;
  // Whether this process may change the registration: the unit folder is
  // writable and systemctl reaches a running service manager. Asks nothing
  // of the user and shows nothing.
  bool CanManage() const;

  // First asks whether it can register: the unit folder is writable and
  // systemctl reaches a running service manager; changes nothing when not.
  // Makes the service account when it is missing (a system account without
  // home or login shell); makes the data and log folders when missing and
  // the settings file with the defaults when missing; as root gives the
  // folders, the files directly in them and the settings file to the
  // account. The folders end with mode 0750 or tighter, the settings file
  // with 0600. Then writes the unit for the program (refusing to replace an
  // existing one), daemon-reload and enable. A failed step takes back all
  // the earlier ones: no unit file, the account and the folders and file it
  // made removed, the owners and modes it changed put back. Prints one
  // warning line on standard error when the account cannot reach the
  // program.
  std::string Install() const;
  // stop, disable, remove the file, daemon-reload.
  std::string Uninstall() const;

 private:
  // Runs systemctl with the arguments; answers "" when it exits 0, else what
  // went wrong (its last line of output, or how it ended).
  std::string Systemctl(const std::vector<std::string>& arguments) const;
  // Why CanManage is false, or "" when it is true.
  std::string ManageFailure() const;

  std::filesystem::path Program;
  std::filesystem::path UnitFolder;
  std::filesystem::path UnitFile;
  std::string SystemctlProgram;
  std::string Account;
  std::string UseraddProgram;
  std::string UserdelProgram;
};
