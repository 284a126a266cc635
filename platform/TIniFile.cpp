#include "platform/TIniFile.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/FileSystemPath.h"
#include "platform/GbkText.h"
#include "platform/TextHelpers.h"

namespace {

// Names and section lines are read without the blanks and tabs around them.
std::string TrimBlanks(const std::string& text) { return Trim(text, " \t"); }

// "[name]" gives name; any other line gives nothing.
bool SectionName(const std::string& line, std::string& name) {
  const std::string trimmed = TrimBlanks(line);
  if (trimmed.size() < 2 || trimmed.front() != '[') return false;
  // The second byte of a GBK character may be 0x5D, the byte of ']': the
  // name ends at the first ']' that is a character of its own.
  size_t close = 1;
  while (close < trimmed.size() && trimmed[close] != ']') close += GbkCharLength(trimmed, close);
  if (close >= trimmed.size()) return false;
  name = TrimBlanks(trimmed.substr(1, close - 1));
  return true;
}

}  // namespace

TIniFile::TIniFile(const std::string& path, std::optional<mode_t> mode) : Path(path), Mode(mode) {
  std::ifstream in(FileSystemPath(GbkToUtf8(path)), std::ios::binary);
  ReadLines(in);
}

TIniFile TIniFile::FromText(const std::string& bytes) {
  TIniFile file("");
  std::istringstream in(bytes);
  file.ReadLines(in);
  return file;
}

void TIniFile::ReadLines(std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Lines.push_back(line);
  }
}

size_t TIniFile::FindSection(const std::string& section) const {
  for (size_t i = 0; i < Lines.size(); ++i) {
    std::string name;
    if (SectionName(Lines[i], name) && SameText(name, section)) return i;
  }
  return Lines.size();
}

size_t TIniFile::FindKey(size_t sectionLine, const std::string& key) const {
  std::string name;
  for (size_t i = sectionLine + 1; i < Lines.size() && !SectionName(Lines[i], name); ++i) {
    const size_t equals = Lines[i].find('=');
    if (equals != std::string::npos && SameText(TrimBlanks(Lines[i].substr(0, equals)), key)) return i;
  }
  return std::string::npos;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
  const size_t sectionLine = FindSection(section);
  if (sectionLine == Lines.size()) return def;
  const size_t keyLine = FindKey(sectionLine, key);
  if (keyLine == std::string::npos) return def;
  return Lines[keyLine].substr(Lines[keyLine].find('=') + 1);
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  const std::vector<std::string> before = Lines;
  size_t sectionLine = FindSection(section);
  if (sectionLine == Lines.size()) {
    if (!Lines.empty() && !TrimBlanks(Lines.back()).empty()) Lines.push_back("");
    Lines.push_back("[" + section + "]");
    sectionLine = Lines.size() - 1;
  }
  const size_t keyLine = FindKey(sectionLine, key);
  if (keyLine != std::string::npos) {
    Lines[keyLine] = Lines[keyLine].substr(0, Lines[keyLine].find('=') + 1) + value;
  } else {
    // A new key goes after the section's last key, before any blank lines
    // that separate it from the next section.
    size_t insertAt = sectionLine + 1;
    std::string name;
    for (size_t i = sectionLine + 1; i < Lines.size() && !SectionName(Lines[i], name); ++i) {
      if (!TrimBlanks(Lines[i]).empty()) insertAt = i + 1;
    }
    Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(insertAt), key + "=" + value);
  }
  try {
    Save();
  } catch (...) {
    Lines = before;
    throw;
  }
}

std::string TIniFile::Text() const {
  std::string text;
  for (const auto& line : Lines) text += line + "\r\n";
  return text;
}
