// Reading a file of a folder that another account may control (an install
// folder its user owns while running as root): a symbolic link is never
// followed, and a named pipe, socket, device or folder in the file's place
// is refused at once, never waited on. Paths are file-system bytes unless
// said otherwise. Any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/TIniFile.h"

// The whole content of the regular file at path; nothing when it is
// missing, no regular file (a link, on Windows any reparse point, included),
// or cannot be read.
std::optional<std::string> ReadRegularFile(const std::string& path);

// Whether accounts beyond the file's owner and group may read the file at
// path, by its mode's bits for others. A Windows file takes its folder's
// access list, which is not read here: false there.
bool OthersMayRead(const std::string& path);

// The INI file at gbkPath, read as TIniFile reads it, when it is a regular
// file; otherwise one that reads as empty. For reading only: it cannot be
// saved back to gbkPath.
TIniFile ReadRegularIniFile(const std::string& gbkPath);
