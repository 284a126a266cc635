#include "installer/OtherAccountsCanChange.h"

#include <sys/stat.h>

#include <system_error>

namespace fs = std::filesystem;

namespace {

// Group write is root's own when the group is root's.
bool WritableByOthers(const struct stat& info) {
  if ((info.st_mode & S_IWOTH) != 0) return true;
  return (info.st_mode & S_IWGRP) != 0 && info.st_gid != 0;
}

bool FolderIsRootsAlone(const fs::path& folder) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0) return false;
  return !WritableByOthers(info) || (info.st_mode & S_ISVTX) != 0;
}

}  // namespace

bool OtherAccountsCanChange(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error).lexically_normal();
  if (error || !absolute.has_relative_path()) return true;
  // The folders on the way are judged as they are, not as links name them.
  const fs::path folder = fs::canonical(absolute.parent_path(), error);
  if (error) return true;
  for (fs::path level = folder;; level = level.parent_path()) {
    if (!FolderIsRootsAlone(level)) return true;
    if (!level.has_relative_path()) break;
  }
  struct stat info {};
  if (lstat((folder / absolute.filename()).c_str(), &info) != 0) {
    // Missing: whoever may write the folder may make it; the folder is
    // root's alone unless it is shared (sticky), where others could.
    struct stat parent {};
    return lstat(folder.c_str(), &parent) != 0 || WritableByOthers(parent);
  }
  if (S_ISLNK(info.st_mode) || info.st_uid != 0) return true;
  if (S_ISDIR(info.st_mode)) return !FolderIsRootsAlone(folder / absolute.filename());
  return WritableByOthers(info);
}
