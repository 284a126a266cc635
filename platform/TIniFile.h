// An INI file as the programs keep their settings: GBK text, sections and
// keys matched without regard to case, values kept exactly as written. The
// whole file is read at creation; each write updates the one line it
// concerns, keeps every other line and key in place, and replaces the file
// in one step. One thread at a time.
#pragma once

#include <string>
#include <vector>

class TIniFile {
 public:
  // path is GBK, as the programs hold it; a missing file reads as empty.
  explicit TIniFile(const std::string& path);

  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  // Throws std::runtime_error "Unable to write to <path>" when the file
  // cannot be written (its folder is missing or not writable, or the file
  // is read-only); the file is then as it was.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);

  const std::string& FileName() const { return Path; }

 private:
  // Index of the section's header line, or lines.size() when missing.
  size_t FindSection(const std::string& section) const;
  // Index of the key's line inside the section, or npos.
  size_t FindKey(size_t sectionLine, const std::string& key) const;
  void Save() const;

  std::string Path;
  std::vector<std::string> Lines;
};
