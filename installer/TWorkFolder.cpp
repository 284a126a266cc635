/*
 * Makes the run's private temporary folder and removes it, with everything in it, when the object
 * is destroyed.
 */
#include "installer/TWorkFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/GbkText.h"

std::unique_ptr<TWorkFolder> TWorkFolder::Create(const std::string& parent) {
  std::string pattern = GbkToUtf8(parent);
  if (pattern.empty() || pattern.back() != '/') pattern += '/';
  pattern += "kitsetup-XXXXXX";
  // mkdtemp rewrites the trailing "XXXXXX" in place, so it needs a writable, null-terminated
  // buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr)
    throw std::runtime_error("无法在 " + parent + " 中建立临时文件夹: " + Utf8ToGbk(std::strerror(errno)));
  return std::unique_ptr<TWorkFolder>(new TWorkFolder(Utf8ToGbk(name.data()) + "/"));
}

TWorkFolder::~TWorkFolder() {
  std::error_code ignored;
  // Errors are ignored, so the destructor never throws.
  std::filesystem::remove_all(GbkToUtf8(Folder), ignored);
}
