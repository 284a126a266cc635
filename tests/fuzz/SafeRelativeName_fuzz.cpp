// An archive entry's name decides where its file is written: a name the
// installer accepts never leads out of the folder it extracts to, and a
// plain relative name is never refused. Each input is tried as the name
// stored in the archive (GBK bytes) and as a name marked UTF-8, which the
// installer converts to GBK first.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "installer/TZipArchive.h"
#include "platform/GbkText.h"
#include "platform/TextHelpers.h"

namespace {

const std::filesystem::path kDestination = "/destination";

// Whether the path, as the file system resolves its "." and ".." without
// following links, lies in the destination folder (or is that folder).
bool InsideDestination(const std::string& utf8Path) {
  const std::filesystem::path relative = std::filesystem::path(utf8Path).lexically_normal().lexically_relative(kDestination);
  return !relative.empty() && *relative.begin() != "..";
}

void CheckName(const std::string& entryName) {
  const std::string relative = TZipArchive::SafeRelativeName(entryName);
  if (relative.empty()) {
    // Refused: then it must be absolute, name a drive, or hold a "..".
    const bool plain = !entryName.empty() && entryName[0] != '/' && entryName[0] != '\\' &&
                       entryName.find_first_of(".:") == std::string::npos;
    if (plain) __builtin_trap();
    return;
  }
  // The file is written at the destination plus the name (folders kept) or
  // plus its last part alone; either way, converted for the file system.
  const std::string destination = kDestination.string() + "/";
  if (!InsideDestination(GbkToUtf8(destination + relative))) __builtin_trap();
  const std::string fileName = relative.substr(relative.rfind('/') + 1);
  if (!InsideDestination(GbkToUtf8(destination + fileName))) __builtin_trap();
  // Folders are separated by "/" alone: a "\" left is a double-byte
  // character's second byte.
  for (size_t i = 0; i < relative.size(); ++i) {
    if (relative[i] == '\\' && ByteKind(relative, i) != 'T') __builtin_trap();
  }
  if (TZipArchive::SafeRelativeName(relative) != relative) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  CheckName(name);
  CheckName(Utf8ToGbk(name));
  return 0;
}
