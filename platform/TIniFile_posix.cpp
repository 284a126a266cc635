#include "platform/TIniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "platform/GbkText.h"
#include "platform/ReplaceFileInFolder.h"

void TIniFile::Save() const {
  const std::string path = GbkToUtf8(Path);
  const std::runtime_error failure("Unable to write to " + Path);
  struct stat info {};
  const bool exists = stat(path.c_str(), &info) == 0;
  // A file without write permission is read-only, also for the superuser,
  // as a file with the read-only attribute is on the system the settings
  // come from.
  if (exists && (!S_ISREG(info.st_mode) || (info.st_mode & 0222) == 0)) throw failure;
  const std::string content = Text();
  const std::filesystem::path file(path);
  const std::string folder = file.has_parent_path() ? file.parent_path().string() : ".";
  // A service account may write its settings file but not the program's
  // folder that holds it; and a private file (one saved with a mode) that
  // was given to such an account stays that account's when the superuser
  // saves it. Both rewrite the file itself.
  const bool keepsOwner = Mode && info.st_uid != geteuid();
  if (exists && (keepsOwner || faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0)) {
    if (!RewriteFileInPlace(path, content, Mode)) throw failure;
    return;
  }
  // The new content replaces the file in one step through a temporary file
  // of this save's own: a failure half-way never leaves half a settings
  // file, and another program (or another object of this one) may be saving
  // the same file at the same time.
  const mode_t mode = Mode ? *Mode : exists ? info.st_mode & 07777 : 0644;
  if (!ReplaceFileInFolder(folder, file.filename().string(), content, mode)) throw failure;
}
