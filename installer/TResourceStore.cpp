/*
 * Reads resources packed at the end of an executable. A trailer at the file's end gives the
 * archive start and the directory's offset and size, and the directory lists each resource's name,
 * type, offset and size. Find looks up an entry, and Read fetches a bounds-checked slice of it
 * from the file. When no valid directory is found, the constructor compares the file's size with
 * where its ELF headers say it ends, to flag a damaged installer. SaveResourceToFile writes one
 * whole resource by replacing the target file.
 */
#include "installer/TResourceStore.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/GbkText.h"
#include "platform/ReplaceFileInFolder.h"
#include "platform/TextHelpers.h"

namespace {

constexpr std::uint64_t kMaxNameLength = 4096;

std::uint64_t LoadLe(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  // Little-endian: the last byte is the most significant, so {0x34, 0x12} with count 2 gives
  // 0x1234.
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Reads a directory held in memory; false on any overrun.
class TDirectoryReader {
 public:
  explicit TDirectoryReader(const std::string& bytes) : Bytes(bytes) {}
  bool Done() const { return Position == Bytes.size(); }
  bool Number(std::uint64_t& value, int width) {
    // Remaining bytes are found by subtraction, which cannot wrap because Position never passes
    // the size.
    if (Bytes.size() - Position < static_cast<size_t>(width)) return false;
    value = LoadLe(reinterpret_cast<const unsigned char*>(Bytes.data()) + Position, width);
    Position += width;
    return true;
  }
  bool Text(std::string& value) {
    std::uint64_t length = 0;
    // A text is a 4-byte length followed by that many bytes; overlong lengths are refused before
    // anything is copied.
    if (!Number(length, 4) || length > kMaxNameLength || Bytes.size() - Position < length) return false;
    value.assign(Bytes, Position, length);
    Position += length;
    return true;
  }

 private:
  const std::string& Bytes;
  size_t Position = 0;
};

// Where a 64-bit little-endian ELF file's own bytes end: past its header
// tables and every section and segment they place in the file. 0 when the
// file is no such ELF file; beyond fileSize when the file is cut short
// inside its tables.
std::uint64_t ElfProgramEnd(std::ifstream& in, std::uint64_t fileSize) {
  auto read = [&in, fileSize](std::uint64_t offset, unsigned char* bytes, std::uint64_t count) {
    // The bounds test subtracts rather than adds, so a huge offset or count from the file cannot
    // wrap past the check.
    if (offset > fileSize || count > fileSize - offset) return false;
    // Clears the fail state an earlier short read left, so this seek and read can work.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count)));
  };
  unsigned char header[64];
  // Requires the ELF magic, the 64-bit class (2) and little-endian data (1); anything else counts
  // as no such file.
  if (!read(0, header, sizeof header) || std::memcmp(header, "\x7f" "ELF", 4) != 0 || header[4] != 2 || header[5] != 1)
    return 0;
  const std::uint64_t programTable = LoadLe(header + 32, 8);
  const std::uint64_t sectionTable = LoadLe(header + 40, 8);
  const std::uint64_t programEntrySize = LoadLe(header + 54, 2);
  const std::uint64_t programCount = LoadLe(header + 56, 2);
  const std::uint64_t sectionEntrySize = LoadLe(header + 58, 2);
  const std::uint64_t sectionCount = LoadLe(header + 60, 2);
  // Entries smaller than the fields read below cannot be 64-bit headers.
  if (programEntrySize < 56 || sectionEntrySize < 64) return 0;
  if (programTable > fileSize || sectionTable > fileSize) return fileSize + 1;
  // The counts and entry sizes are 16-bit, so these products stay small; for example, 13 program
  // entries of 56 bytes at offset 64 end at 792.
  std::uint64_t end = std::max<std::uint64_t>(programTable + programCount * programEntrySize,
                                              sectionTable + sectionCount * sectionEntrySize);
  if (end > fileSize) return end;
  unsigned char entry[64];
  for (std::uint64_t i = 0; i < programCount; ++i) {
    if (!read(programTable + i * programEntrySize, entry, 56)) return fileSize + 1;
    end = std::max(end, LoadLe(entry + 8, 8) + LoadLe(entry + 32, 8));  // p_offset + p_filesz
  }
  constexpr std::uint64_t kNoBits = 8;  // SHT_NOBITS: takes no bytes in the file
  for (std::uint64_t i = 0; i < sectionCount; ++i) {
    if (!read(sectionTable + i * sectionEntrySize, entry, 64)) return fileSize + 1;
    // Sections of the no-bits type are skipped; the rest end at sh_offset plus sh_size.
    if (LoadLe(entry + 4, 4) != kNoBits) end = std::max(end, LoadLe(entry + 24, 8) + LoadLe(entry + 32, 8));
  }
  return end;
}

}  // namespace

TResourceStore::TResourceStore(std::string path) : FilePath(std::move(path)) {
  if (LoadDirectory()) return;
  // Drops any entries a failed parse had already added, so Find finds nothing.
  Directory.clear();
  // No archive: an unpacked kitsetup ends where its ELF headers say; any
  // other size is what is left of an installer, or one with bytes added.
  std::ifstream in(FilePath, std::ios::binary);
  // When LoadDirectory got as far as measuring the file, ArchiveStart holds the whole file size
  // here; a file that cannot be opened counts as no ELF file.
  const std::uint64_t programEnd = in ? ElfProgramEnd(in, ArchiveStart) : 0;
  // For example, headers that end at 100000 in a 100500-byte file mark it as damaged, and so does
  // a cut-short file; a non-ELF file is not flagged.
  IsDamaged = programEnd != 0 && programEnd != ArchiveStart;
}

TResourceStore TResourceStore::Self() { return TResourceStore("/proc/self/exe"); }

bool TResourceStore::LoadDirectory() {
  std::ifstream in(FilePath, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  if (end < 0) return false;
  const auto fileSize = static_cast<std::uint64_t>(end);
  // Set before any trailer check, so the constructor's fallback gets the file size.
  ArchiveStart = fileSize;
  if (fileSize < kTrailerSize) return false;

  unsigned char trailer[kTrailerSize];
  in.seekg(static_cast<std::streamoff>(fileSize - kTrailerSize));
  if (!in.read(reinterpret_cast<char*>(trailer), kTrailerSize)) return false;
  // Trailer layout: archive start at byte 0, directory offset at 8, directory size at 16, magic at
  // 24.
  if (std::memcmp(trailer + 24, kMagic, 8) != 0) return false;
  const std::uint64_t start = LoadLe(trailer, 8);
  const std::uint64_t directoryOffset = LoadLe(trailer + 8, 8);
  const std::uint64_t directorySize = LoadLe(trailer + 16, 8);
  // Cannot underflow, since fileSize is at least kTrailerSize.
  const std::uint64_t directoryLimit = fileSize - kTrailerSize;
  // Written in this order by the packer, so any other arrangement is damage.
  if (start > directoryOffset || directoryOffset > directoryLimit ||
      directorySize != directoryLimit - directoryOffset)
    return false;

  std::string bytes(directorySize, '\0');
  in.seekg(static_cast<std::streamoff>(directoryOffset));
  if (!in.read(bytes.data(), static_cast<std::streamsize>(directorySize))) return false;
  TDirectoryReader reader(bytes);
  while (!reader.Done()) {
    TResourceEntry entry;
    if (!reader.Text(entry.Name) || !reader.Text(entry.Type) || !reader.Number(entry.Offset, 8) ||
        !reader.Number(entry.Size, 8))
      return false;
    // Every resource must lie between the archive start and the directory; the size is checked by
    // subtraction so Offset plus Size cannot wrap.
    if (entry.Offset < start || entry.Offset > directoryOffset || entry.Size > directoryOffset - entry.Offset)
      return false;
    Directory.push_back(std::move(entry));
  }
  // The trailer's start replaces the file size only once the whole directory has parsed.
  ArchiveStart = start;
  return true;
}

std::optional<TResourceEntry> TResourceStore::Find(const std::string& name, const std::string& type) const {
  for (const auto& entry : Directory)
    if (SameText(entry.Name, name) && SameText(entry.Type, type)) return entry;
  return std::nullopt;
}

std::string TResourceStore::Read(const TResourceEntry& entry, std::uint64_t offset, std::uint64_t size) const {
  // An empty read at the very end (offset equal to Size, size 0) is allowed.
  if (offset > entry.Size || size > entry.Size - offset)
    throw std::runtime_error("Read beyond resource " + entry.Name);
  std::string bytes(size, '\0');
  if (size == 0) return bytes;
  // The file is opened again for each read, so no handle is kept between calls.
  std::ifstream in(FilePath, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(entry.Offset + offset));
  if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(size)))
    throw std::runtime_error("Unable to read resource " + entry.Name + " from " + FilePath);
  return bytes;
}

void SaveResourceToFile(const TResourceStore& store, const std::string& name, const std::string& type,
                        const std::string& path) {
  const auto entry = store.Find(name, type);
  if (!entry) throw std::runtime_error("Resource " + name + " not found");
  // The whole resource is read into memory before the file is touched, and a missing resource
  // throws before anything is written.
  const std::string bytes = store.ReadAll(*entry);
  // The file is replaced as a whole: a link, a pipe or a hard link to
  // another file in its place is never written through or waited on.
  const std::filesystem::path file(GbkToUtf8(path));
  // A bare file name is written into the current folder.
  if (!ReplaceFileInFolder(file.has_parent_path() ? file.parent_path().string() : ".", file.filename().string(), bytes,
                           0644))
    throw std::runtime_error("Cannot create file \"" + path + "\"");
}
