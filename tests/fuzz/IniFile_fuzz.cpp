// Any settings file reads without fault; a value written with WriteString
// then reads back from the file, and every other value reads as it did. The
// first byte of an input picks the section, the key and the value to write:
// names the file already has (plain ones, so that the choice does not hang
// on how the reader splits a line), or new ones; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TScratchFolder.h"
#include "platform/TIniFile.h"
#include "platform/TextHelpers.h"

namespace {

// Letters, digits, a few marks and whole GB2312 characters (two bytes, both
// 0xA1 to 0xFE, so never a character that means something in the file; 0xFF
// is no first byte at all); at most 32 bytes. A lone first byte is no
// character: it would take the ']' after it as its second byte.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.' ||
        c == '-') {
      continue;
    }
    if (c < 0xA1 || c > 0xFE || i + 1 >= name.size()) return false;
    const unsigned char second = static_cast<unsigned char>(name[i + 1]);
    if (second < 0xA1 || second > 0xFE) return false;
    ++i;
  }
  return true;
}

void AddName(std::vector<std::string>& names, const std::string& name) {
  if (!IsPlainName(name)) return;
  for (const auto& known : names) {
    if (SameText(known, name)) return;
  }
  names.push_back(name);
}

struct TNames {
  std::vector<std::string> Sections;
  std::vector<std::string> Keys;
};

// Sections from lines that are exactly "[name]" around blanks; keys from
// lines "name=value".
TNames NamesIn(const std::string& text) {
  TNames names;
  size_t start = 0;
  while (start < text.size() && names.Sections.size() + names.Keys.size() < 64) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start), " \t\r");
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      AddName(names.Sections, line.substr(1, line.size() - 2));
    } else if (const size_t equals = line.find('='); equals != std::string::npos) {
      AddName(names.Keys, Trim(line.substr(0, equals), " \t"));
    }
    start = end + 1;
  }
  return names;
}

// Choice 0 is a new name, any other one of the names (when there are any).
std::string Pick(const std::vector<std::string>& names, unsigned choice, const std::string& fresh) {
  return choice == 0 || names.empty() ? fresh : names[(choice - 1) % names.size()];
}

// Values are kept exactly as written: the empty one, blanks, the file's own
// marks, GBK text ("中文") and a tab and carriage return.
const char* const kValues[] = {"", " a=b]c[d; ", "\xD6\xD0\xCE\xC4", "tab\tCR\r"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TScratchFolder folder("inifile");
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string path = folder.Write("settings.ini", text.data(), text.size());

  TIniFile before(path);
  const TNames names = NamesIn(text);
  const unsigned choice = data[0];
  const std::string section = Pick(names.Sections, choice & 7, "NewSection");
  const std::string key = Pick(names.Keys, choice >> 3 & 7, "NewKey");
  const std::string value = kValues[choice >> 6];
  const std::string missing = "\x01missing";

  TIniFile written(path);
  written.WriteString(section, key, value);
  const TIniFile after(path);
  if (after.ReadString(section, key, missing) != value) __builtin_trap();
  for (const auto& otherSection : names.Sections) {
    for (const auto& otherKey : names.Keys) {
      if (SameText(otherSection, section) && SameText(otherKey, key)) continue;
      if (after.ReadString(otherSection, otherKey, missing) != before.ReadString(otherSection, otherKey, missing)) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
