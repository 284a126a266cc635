// A new file written under a private name in a folder and then put in the
// place of a name there, for folders another account may control (an
// install folder a user owns while running as root). Owned by its writer;
// one thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#ifndef _WIN32
#include "platform/TDescriptor.h"
#endif

class TFileReplacement {
 public:
  // Opens folder (file-system bytes) for a file to take the place of name
  // (one entry, no "/"); FolderOpened() tells whether it could.
  TFileReplacement(const std::string& folder, std::string name);
  // Removes the private file unless Commit put it in place.
  ~TFileReplacement();
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  bool FolderOpened() const;
  // Creates the private file ".kitsetup-XXXXXX" where no entry of that name
  // exists (O_CREAT|O_EXCL|O_NOFOLLOW; on Windows CREATE_NEW without
  // following a reparse point), so that nothing already in the folder is
  // opened or followed; mode is that of open(2), less the umask (Windows has
  // none). False when it cannot.
  bool Create(mode_t mode);
  bool Write(const char* data, size_t size);
  bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
  // Syncs (unless told not to) and closes the file and puts it in the place
  // of name (rename; on Windows ReplaceFileW over a file, which keeps its
  // attributes and security, else MoveFileExW): whatever held the name (a
  // file, a planted link, a named pipe, a hard link to a file elsewhere) is
  // replaced, never written through or followed. False, the private file
  // removed, when a step fails.
  bool Commit(bool sync = true);

#ifndef _WIN32
  // The same in a folder already open (folderFd, borrowed: the replacement
  // opens a descriptor of its own), for a folder reached without following
  // links.
  TFileReplacement(int folderFd, std::string name);
  // The folder, open, for checks before anything is created in it.
  int FolderFd() const { return Folder.Get(); }
  // The private file, open for writing (fchown, fchmod).
  int FileFd() const { return File ? File->Get() : -1; }
#endif

 private:
  // Names tried before Create gives up.
  static constexpr int kNameAttempts = 100;
  // A fresh private name: the prefix and six random letters.
  static std::string TemporaryName();
  // Whether name is one entry of a folder, no path.
  static bool IsOneEntry(const std::string& name);

#ifdef _WIN32
  std::wstring Folder;   // ending in a separator; empty when it is no folder
  void* File = nullptr;  // the private file's handle while it is open
#else
  TDescriptor Folder;
  std::optional<TDescriptor> File;
#endif
  std::string Name;
  std::string Temporary;
  bool Committed = false;
};
