// A private folder for the files one fuzzing process reads and writes,
// removed with its contents when the object goes. It lies on the memory-
// backed file system when there is one, so that writing an input to a file
// and the database's flushes cost no disk time. A run that crashes leaves
// its folder behind; the name says which target made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

// The bytes of a file; empty when it cannot be read.
inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::string bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, got);
    std::fclose(file);
  }
  return bytes;
}

class TScratchFolder {
 public:
  explicit TScratchFolder(const std::string& owner) {
    std::error_code ignored;
    const std::filesystem::path memory = "/dev/shm";
    const std::filesystem::path parent =
        std::filesystem::is_directory(memory, ignored) ? memory : std::filesystem::temp_directory_path();
    std::string pattern = (parent / ("hubsvc-" + owner + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    Folder = pattern;
  }
  ~TScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return Folder; }
  // The folder's path with a trailing "/", as the programs pass folders.
  std::string Prefix() const { return Folder.string() + "/"; }

  // Replaces the file name inside the folder with the bytes; answers its path.
  std::string Write(const std::string& name, const void* bytes, size_t size) const {
    const std::filesystem::path path = Folder / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return path.string();
  }

 private:
  std::filesystem::path Folder;
};
