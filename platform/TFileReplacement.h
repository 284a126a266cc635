// A new file written under a private name in a folder and then put in the
// place of a name there, for folders another account may control (an
// install folder a user owns while running as root). Owned by its writer;
// one thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "platform/TDescriptor.h"

class TFileReplacement {
 public:
  // Opens folder (file-system bytes) for a file to take the place of name
  // (one entry, no "/"); FolderOpened() tells whether it could.
  TFileReplacement(const std::string& folder, std::string name);
  // The same in a folder already open (folderFd, borrowed: the replacement
  // opens a descriptor of its own), for a folder reached without following
  // links.
  TFileReplacement(int folderFd, std::string name);
  // Removes the private file unless Commit put it in place.
  ~TFileReplacement();
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  bool FolderOpened() const { return Folder.Get() >= 0; }
  // The folder, open, for checks before anything is created in it.
  int FolderFd() const { return Folder.Get(); }
  // Creates the private file ".kitsetup-XXXXXX" with O_CREAT|O_EXCL|
  // O_NOFOLLOW, so that nothing already in the folder is opened or followed;
  // mode is that of open(2), less the umask. False when it cannot.
  bool Create(mode_t mode);
  // The private file, open for writing (fchown, fchmod).
  int FileFd() const { return File ? File->Get() : -1; }
  bool Write(const char* data, size_t size);
  bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
  // Syncs (unless told not to) and closes the file and renames it over
  // name: whatever held the name (a file, a planted link, a named pipe, a
  // hard link to a file elsewhere) is replaced, never written through or
  // followed. False, the private file removed, when a step fails.
  bool Commit(bool sync = true);

 private:
  TDescriptor Folder;
  std::optional<TDescriptor> File;
  std::string Name;
  std::string Temporary;
  bool Committed = false;
};
