// An INI file as the programs keep their settings: GBK text, sections and
// keys matched without regard to case, values kept exactly as written. The
// whole file is read at creation; each write updates the one line it
// concerns, keeps every other line and key in place, and replaces the file
// in one step (or, where the file may not be replaced, rewrites it in
// place). One thread at a time.
#pragma once

#include <sys/types.h>

#include <istream>
#include <optional>
#include <string>
#include <vector>

class TIniFile {
 public:
  // path is GBK, as the programs hold it; a missing file reads as empty.
  // With a mode every save leaves the file with that mode, also one that had
  // another before; without one a save keeps the file's mode and a new file
  // gets 0644. (Windows has no modes: a saved file keeps the attributes and
  // security of the one it replaces, a new one those of its folder.)
  explicit TIniFile(const std::string& path, std::optional<mode_t> mode = std::nullopt);
  // The INI text in bytes, for reading only: it has no file, so a write
  // throws.
  static TIniFile FromText(const std::string& bytes);

  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  // Throws std::runtime_error "Unable to write to <path>" when the file
  // cannot be written (its folder is missing, the file is read-only, or
  // neither the folder nor the file is writable); the file is then as it
  // was. An existing file whose folder this process may not write, or one
  // with a mode that belongs to another account, is rewritten in place and
  // keeps its owner.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);

  const std::string& FileName() const { return Path; }

 private:
  // Index of the section's header line, or lines.size() when missing.
  size_t FindSection(const std::string& section) const;
  // Index of the key's line inside the section, or npos.
  size_t FindKey(size_t sectionLine, const std::string& key) const;
  void ReadLines(std::istream& in);
  // The lines as the file holds them, each ended by CR LF.
  std::string Text() const;
  // Writes Lines to the file as the system allows (each system's half).
  void Save() const;

  std::string Path;
  std::optional<mode_t> Mode;
  std::vector<std::string> Lines;
};
