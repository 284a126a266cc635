// The install sequence the wizard runs when its installing page opens, and
// the unattended mode runs directly: payload, icons, the installer's copy
// and the install log saved as "install.dl" in the install folder (run as
// root, also as a record only root can change) before the uninstall entry,
// links and settings are made, then the log saved again whole.
#pragma once

#include <string>

struct TInstallContext;

enum class TSequenceEnd {
  Completed,  // every step ran; ctx.Failed may still report a failed step
  Stopped     // an escaping error ended it; once the payload was in place, the log lists what was made
};

// Runs the steps in order. An error that escapes a step is shown through the
// view, sets ctx.Failed and stops the sequence; the wizard is made visible
// again in every case.
TSequenceEnd RunInstallSequence(TInstallContext& ctx);

// The install folder with a trailing "/", as the steps join names to it.
// The folder is InstallFolderOf's value, trimmed and absolute already.
std::string InstallFolderWithSlash(const std::string& folder);
