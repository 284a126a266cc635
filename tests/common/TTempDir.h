// A fresh temporary folder for one test, removed with everything in it when
// the object goes.
#pragma once

#include <filesystem>

class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return Folder; }

 private:
  std::filesystem::path Folder;
};
