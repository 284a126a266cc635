#include "installer/ResourceModule.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/GbkText.h"

namespace {

const uint32_t kHighBit = 0x80000000u;
const unsigned kResourceDirectory = 2;
// Resource trees are three levels deep; a deeper chain is a damaged file.
const int kMaxDepth = 3;

// Little-endian reads that treat every offset as a claim: out of range
// marks the view bad and reads 0.
class TView {
 public:
  explicit TView(const std::string& bytes) : Bytes(bytes) {}
  uint32_t U16(uint64_t at) { return Fits(at, 2) ? Byte(at) | Byte(at + 1) << 8 : 0; }
  uint32_t U32(uint64_t at) { return Fits(at, 4) ? U16(at) | U16(at + 2) << 16 : 0; }
  bool Fits(uint64_t at, uint64_t count) {
    if (at > Bytes.size() || count > Bytes.size() - at) Bad = true;
    return !Bad;
  }
  bool Good() const { return !Bad; }

 private:
  uint32_t Byte(uint64_t at) const { return static_cast<unsigned char>(Bytes[at]); }
  const std::string& Bytes;
  bool Bad = false;
};

struct TSection {
  uint32_t VirtualAddress;
  uint32_t VirtualSize;
  uint32_t RawOffset;
};

// The file offset of a relative virtual address, or 0 when no section
// holds it.
uint64_t FileOffset(const std::vector<TSection>& sections, uint32_t rva) {
  for (const TSection& section : sections) {
    if (rva >= section.VirtualAddress && rva - section.VirtualAddress < section.VirtualSize) {
      return uint64_t{section.RawOffset} + (rva - section.VirtualAddress);
    }
  }
  return 0;
}

// A resource-name entry against name: UTF-16 length-prefixed, ASCII case
// ignored. Non-ASCII names never match the names the installer asks for.
bool NameMatches(TView& view, uint64_t at, const std::string& name) {
  const uint32_t length = view.U16(at);
  if (length != name.size()) return false;
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t unit = view.U16(at + 2 + 2 * uint64_t{i});
    if (unit > 0x7F || std::toupper(static_cast<int>(unit)) != std::toupper(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return view.Good();
}

// The entry of a directory that matches the id (name empty) or the name;
// with matchAny the first entry. Answers the entry's data field, or 0.
uint32_t FindEntry(TView& view, uint64_t base, uint64_t directory, unsigned id, const std::string& name,
                   bool matchAny) {
  const uint32_t named = view.U16(directory + 12);
  const uint32_t numbered = view.U16(directory + 14);
  for (uint32_t i = 0; i < named + numbered && view.Good(); ++i) {
    const uint64_t entry = directory + 16 + 8 * uint64_t{i};
    const uint32_t key = view.U32(entry);
    const bool match = matchAny || (name.empty() ? (key & kHighBit) == 0 && key == id
                                                 : (key & kHighBit) != 0 && NameMatches(view, base + (key & ~kHighBit), name));
    if (match) return view.U32(entry + 4);
  }
  return 0;
}

}  // namespace

bool ReadModuleResource(const std::string& module, unsigned typeId, const std::string& name, std::string& bytes) {
  std::ifstream in(GbkToUtf8(module), std::ios::binary);
  if (!in) return false;
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TView view(file);
  if (view.U16(0) != 0x5A4D) return false;  // "MZ"
  const uint64_t pe = view.U32(0x3C);
  if (view.U32(pe) != 0x00004550) return false;  // "PE\0\0"
  const uint32_t sectionCount = view.U16(pe + 6);
  const uint32_t optionalSize = view.U16(pe + 20);
  const uint64_t optional = pe + 24;
  const uint32_t magic = view.U16(optional);
  const uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
  const uint32_t directoryCount = view.U32(optional + (magic == 0x20B ? 108 : 92));
  if ((magic != 0x10B && magic != 0x20B) || directoryCount <= kResourceDirectory || !view.Good()) return false;
  const uint32_t resourceRva = view.U32(directories + 8 * kResourceDirectory);

  std::vector<TSection> sections;
  for (uint32_t i = 0; i < sectionCount && view.Good(); ++i) {
    const uint64_t header = optional + optionalSize + 40 * uint64_t{i};
    const uint32_t virtualSize = view.U32(header + 8);
    const uint32_t rawSize = view.U32(header + 16);
    sections.push_back({view.U32(header + 12), virtualSize > rawSize ? virtualSize : rawSize, view.U32(header + 20)});
  }
  const uint64_t base = FileOffset(sections, resourceRva);
  if (resourceRva == 0 || base == 0 || !view.Good()) return false;

  // Type, then name, then the first language; each step goes one directory
  // down until a data entry is reached.
  uint32_t data = FindEntry(view, base, base, typeId, "", false);
  for (int depth = 1; depth < kMaxDepth; ++depth) {
    if ((data & kHighBit) == 0 || !view.Good()) return false;
    const uint64_t directory = base + (data & ~kHighBit);
    data = depth == 1 ? FindEntry(view, base, directory, 0, name, false) : FindEntry(view, base, directory, 0, "", true);
  }
  if (data == 0 || (data & kHighBit) != 0 || !view.Good()) return false;
  const uint64_t dataEntry = base + data;
  const uint64_t offset = FileOffset(sections, view.U32(dataEntry));
  const uint32_t size = view.U32(dataEntry + 4);
  if (offset == 0 || !view.Fits(offset, size)) return false;
  bytes = file.substr(offset, size);
  return true;
}
