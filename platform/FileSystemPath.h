// The file-system path of a name in UTF-8, as the layers above hand names to
// the operating system: the same bytes on Linux, UTF-16 on Windows (where a
// narrow name would be read in the ANSI code page). Any thread.
#pragma once

#include <filesystem>
#include <string>

inline std::filesystem::path FileSystemPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
