// The named resources an installer carries: an archive appended to its own
// executable. Layout, all integers little-endian:
//   [program bytes][resource bytes ...][directory][trailer]
//   directory: per entry u32 name length, name, u32 type length, type,
//              u64 offset, u64 size (offsets from the start of the file)
//   trailer (32 bytes): u64 archive start, u64 directory offset,
//              u64 directory size, the 8 bytes "KITRES01"
// A file without a valid trailer (an unpacked kitsetup, or a damaged one)
// simply has no resources: every offset and size is checked against the
// file before it is trusted. A program file that holds more or fewer bytes
// than its ELF headers account for, and no valid archive, was cut short or
// had bytes added: it is Damaged. Names and types match without regard to case,
// as resource names do on Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The type of "UISETUPRES" and "uidefdb" (Windows' predefined RCDATA).
inline constexpr const char* kRcData = "RCDATA";

struct TResourceEntry {
  std::string Name;
  std::string Type;
  std::uint64_t Offset = 0;
  std::uint64_t Size = 0;
};

class TResourceStore {
 public:
  static constexpr char kMagic[9] = "KITRES01";
  static constexpr std::uint64_t kTrailerSize = 32;

  // Reads the directory of the file at path (a file-system path). A missing
  // or unreadable file, or one without a valid archive, has no resources.
  explicit TResourceStore(std::string path);
  // The running program's own resources (/proc/self/exe).
  static TResourceStore Self();

  const std::string& Path() const { return FilePath; }
  const std::vector<TResourceEntry>& Entries() const { return Directory; }
  std::optional<TResourceEntry> Find(const std::string& name, const std::string& type) const;
  // Where the program bytes end: the whole file when it has no archive.
  std::uint64_t ProgramSize() const { return ArchiveStart; }
  // An ELF program without a valid archive whose size differs from what its
  // headers describe: an installer truncated or with bytes appended, as
  // opposed to an unpacked kitsetup (no resources, not damaged).
  bool Damaged() const { return IsDamaged; }

  // Reads size bytes at offset inside the resource; throws std::runtime_error
  // when the file cannot be read (it changed after the directory was read).
  std::string Read(const TResourceEntry& entry, std::uint64_t offset, std::uint64_t size) const;
  std::string ReadAll(const TResourceEntry& entry) const { return Read(entry, 0, entry.Size); }

 private:
  bool LoadDirectory();

  std::string FilePath;
  std::uint64_t ArchiveStart = 0;
  std::vector<TResourceEntry> Directory;
  bool IsDamaged = false;
};

// Writes the named resource to path (GBK, converted for the file system),
// replacing whatever held the name (a link, a pipe, a hard link to another
// file) rather than writing through it.
// Throws std::runtime_error when the resource does not
// exist or the file cannot be written.
void SaveResourceToFile(const TResourceStore& store, const std::string& name, const std::string& type,
                        const std::string& path);
