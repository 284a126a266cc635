// Whether an account other than root can change a file or folder: what an
// install or uninstall run as root may take as written by root alone. Any
// thread.
#pragma once

#include <filesystem>

// True when path, or any folder on the way to it, is a symbolic link to
// follow, belongs to another account than root, or can be written by
// another account (group or others; a folder with the sticky bit, as /tmp,
// only lets others add entries of their own). A path that does not exist
// is judged by the folder it would be made in, where another account could
// make it.
bool OtherAccountsCanChange(const std::filesystem::path& path);
