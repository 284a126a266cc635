// An archive entry's name decides where its file is written: a name the
// installer accepts never leads out of the folder it extracts to, holds no
// control character and is GBK text, and a plain relative name is never
// refused. Each input is tried as a name stored unmarked (GBK bytes) and as
// a name marked UTF-8, which the installer takes only when GBK holds it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "installer/TZipArchive.h"
#include "platform/GbkText.h"
#include "platform/TextHelpers.h"

namespace {

using TNameEncoding = TZipArchive::TNameEncoding;

const std::filesystem::path kDestination = "/destination";

// Whether the path, as the file system resolves its "." and ".." without
// following links, lies in the destination folder (or is that folder).
bool InsideDestination(const std::string& utf8Path) {
  const std::filesystem::path relative = std::filesystem::path(utf8Path).lexically_normal().lexically_relative(kDestination);
  return !relative.empty() && *relative.begin() != "..";
}

bool HasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The name as GBK text when it is text in its encoding that GBK holds
// whole; empty otherwise.
std::string AsGbkText(const std::string& entryName, TNameEncoding encoding) {
  std::string gbk = entryName;
  if (encoding == TNameEncoding::Utf8) {
    if (!IsUtf8(entryName)) return {};
    gbk = Utf8ToGbk(entryName);
    if (GbkToUtf8(gbk) != entryName) return {};
  }
  return FirstNonGbkOffset(gbk) == std::string::npos ? gbk : std::string();
}

void CheckName(const std::string& entryName, TNameEncoding encoding) {
  const std::string relative = TZipArchive::SafeRelativeName(entryName, encoding);
  const std::string text = AsGbkText(entryName, encoding);
  if (relative.empty()) {
    // Refused: then it must be absolute, name a drive, hold a "..", hold a
    // control character, or not be text GBK holds.
    const bool plain = !text.empty() && text[0] != '/' && text[0] != '\\' &&
                       text.find_first_of(".:") == std::string::npos && !HasControlCharacter(text);
    if (plain) __builtin_trap();
    return;
  }
  if (text.empty() || HasControlCharacter(relative)) __builtin_trap();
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
  CheckName(name, TNameEncoding::Gbk);
  CheckName(name, TNameEncoding::Utf8);
  return 0;
}
