// Writing a file into a folder that another account may control (a user's
// desktop while running as root, an install folder someone else can write
// to), or into a file whose folder this process may not write. Paths are
// file-system bytes. Any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#ifndef _WIN32
#include "platform/TDescriptor.h"
#endif

// The account a file is made for: its user and group ids. Windows has none
// to give: a new file there takes the security its folder passes on.
struct TFileOwner {
  uint32_t Uid = 0;
  uint32_t Gid = 0;
};

// Makes name (one entry, no "/") in folder hold bytes. The content goes to a
// fresh temporary name in that folder, created with O_CREAT|O_EXCL|O_NOFOLLOW
// so that nothing already there is followed or opened, is synced and then
// renamed over name, replacing whatever was there (a planted link included)
// without writing through it: the file is whole or not there. mode is that
// of open(2), less the umask. With an owner the file is given to that
// account before it takes its name and, when running as root, the folder
// must belong to that account (a folder swapped for another one's gets
// nothing). False, with nothing left behind, when a step fails. On
// Windows the private file is created only where no entry of that name
// exists (CREATE_NEW, reparse points not followed) and takes the name with
// ReplaceFileW where a file held it, keeping that file's attributes and
// security, else with MoveFileExW; mode and owner have no meaning there.
bool ReplaceFileInFolder(const std::string& folder, const std::string& name, const std::string& bytes, mode_t mode,
                         const std::optional<TFileOwner>& owner = std::nullopt);

// Makes the existing file at path hold bytes through the file itself, for a
// file that this process may write but whose folder it may not (a service
// account's settings file in the program's folder), or that belongs to
// another account and must stay that account's: owner, links to it and the
// folder stay as they are. path must name a regular file with no other link
// (no symbolic link is followed). The new bytes are written over the old
// from the start, the rest is cut off and the file is synced, so it is never
// empty on the way; when a step fails the old bytes are put back as far as
// the system allows. With a mode the file is given that mode, where this
// process may change it (not on Windows). False when a step fails.
bool RewriteFileInPlace(const std::string& path, const std::string& bytes, const std::optional<mode_t>& mode);

// POSIX systems: makes folder and every folder between base and it, as
// std::filesystem::create_directories does (new ones mode 0777 less the
// umask), but follows no symbolic link below base: a link found where a
// folder belongs is removed (its target left as it is) and a real folder
// made in its place, so that nothing is ever written out of base through
// it. base itself is made when missing and may be reached through links.
// folder must be base or lie below it (file-system bytes, "/"-separated);
// an entry that is no folder and no link in the way is an error. Answers
// the folder, open, so that what is then made in it lands there even when
// someone puts a link in its place meanwhile; null, with failed set, when
// a step fails.
#ifndef _WIN32
std::unique_ptr<TDescriptor> OpenFolderBelow(const std::string& base, const std::string& folder,
                                             std::error_code& failed);
#endif
