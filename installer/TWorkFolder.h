// The run's private work folder: made fresh under the temporary folder with
// mkdtemp (mode 0700), so that no other account can plant a link or swap a
// file where the installer writes the description copy, the branding files
// and the payload archives. Removed with everything in it when the object
// goes. Owned by the program's entry; one thread.
#pragma once

#include <memory>
#include <string>

class TWorkFolder {
 public:
  // A new folder "kitsetup-XXXXXX" under parent (GBK, with or without a
  // trailing "/"). Throws std::runtime_error naming the parent when it
  // cannot be made.
  static std::unique_ptr<TWorkFolder> Create(const std::string& parent);
  ~TWorkFolder();
  TWorkFolder(const TWorkFolder&) = delete;
  TWorkFolder& operator=(const TWorkFolder&) = delete;

  // The folder (GBK) with a trailing "/".
  const std::string& Path() const { return Folder; }

 private:
  explicit TWorkFolder(std::string folder) : Folder(std::move(folder)) {}

  std::string Folder;
};
