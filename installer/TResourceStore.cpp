#include "installer/TResourceStore.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform/GbkText.h"
#include "platform/TextHelpers.h"

namespace {

constexpr std::uint64_t kMaxNameLength = 4096;

std::uint64_t LoadLe(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Reads a directory held in memory; false on any overrun.
class TDirectoryReader {
 public:
  explicit TDirectoryReader(const std::string& bytes) : Bytes(bytes) {}
  bool Done() const { return Position == Bytes.size(); }
  bool Number(std::uint64_t& value, int width) {
    if (Bytes.size() - Position < static_cast<size_t>(width)) return false;
    value = LoadLe(reinterpret_cast<const unsigned char*>(Bytes.data()) + Position, width);
    Position += width;
    return true;
  }
  bool Text(std::string& value) {
    std::uint64_t length = 0;
    if (!Number(length, 4) || length > kMaxNameLength || Bytes.size() - Position < length) return false;
    value.assign(Bytes, Position, length);
    Position += length;
    return true;
  }

 private:
  const std::string& Bytes;
  size_t Position = 0;
};

}  // namespace

TResourceStore::TResourceStore(std::string path) : FilePath(std::move(path)) {
  if (!LoadDirectory()) Directory.clear();
}

TResourceStore TResourceStore::Self() { return TResourceStore("/proc/self/exe"); }

bool TResourceStore::LoadDirectory() {
  std::ifstream in(FilePath, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  if (end < 0) return false;
  const auto fileSize = static_cast<std::uint64_t>(end);
  ArchiveStart = fileSize;
  if (fileSize < kTrailerSize) return false;

  unsigned char trailer[kTrailerSize];
  in.seekg(static_cast<std::streamoff>(fileSize - kTrailerSize));
  if (!in.read(reinterpret_cast<char*>(trailer), kTrailerSize)) return false;
  if (std::memcmp(trailer + 24, kMagic, 8) != 0) return false;
  const std::uint64_t start = LoadLe(trailer, 8);
  const std::uint64_t directoryOffset = LoadLe(trailer + 8, 8);
  const std::uint64_t directorySize = LoadLe(trailer + 16, 8);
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
    if (entry.Offset < start || entry.Offset > directoryOffset || entry.Size > directoryOffset - entry.Offset)
      return false;
    Directory.push_back(std::move(entry));
  }
  ArchiveStart = start;
  return true;
}

std::optional<TResourceEntry> TResourceStore::Find(const std::string& name, const std::string& type) const {
  for (const auto& entry : Directory)
    if (SameText(entry.Name, name) && SameText(entry.Type, type)) return entry;
  return std::nullopt;
}

std::string TResourceStore::Read(const TResourceEntry& entry, std::uint64_t offset, std::uint64_t size) const {
  if (offset > entry.Size || size > entry.Size - offset)
    throw std::runtime_error("Read beyond resource " + entry.Name);
  std::string bytes(size, '\0');
  if (size == 0) return bytes;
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
  const std::string bytes = store.ReadAll(*entry);
  // A link in the file's place is refused, never followed to another file.
  const int handle = open(GbkToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (handle < 0) throw std::runtime_error("Cannot create file \"" + path + "\"");
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = write(handle, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    done += static_cast<size_t>(written);
  }
  if (close(handle) != 0 || done != bytes.size()) throw std::runtime_error("Cannot create file \"" + path + "\"");
}
