#include "installer/TProgressResourceStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/GbkText.h"
#include "platform/TDescriptor.h"

TProgressResourceStream::TProgressResourceStream(const TResourceStore& store, const std::string& name,
                                                 const std::string& type)
    : Store(store) {
  const auto entry = store.Find(name, type);
  if (!entry) throw std::runtime_error("Resource " + name + " not found");
  Entry = *entry;
}

std::uint64_t TProgressResourceStream::ChunkSize(std::uint64_t size) { return size < 5000 ? 50 : size / 100; }

void TProgressResourceStream::WriteProgressively(const std::string& path) {
  if (!OnProgress) {
    SaveResourceToFile(Store, Entry.Name, Entry.Type, path);
    return;
  }
  const std::uint64_t size = Entry.Size;
  if (size == 0) return;
  const std::uint64_t chunk = ChunkSize(size);
  // The work folder is emptied before the archives are written, so the file
  // is always new: O_EXCL and O_NOFOLLOW refuse anything planted in its place.
  const int handle =
      open(GbkToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (handle < 0) throw std::runtime_error("Cannot create file \"" + path + "\"");
  struct TCloser {
    int Handle;
    ~TCloser() { close(Handle); }
  } closer{handle};
  std::uint64_t position = 0;
  while (position < size) {
    // Compared as "what is left exceeds a chunk": with a resource smaller
    // than one chunk, size - chunk would wrap around.
    const std::uint64_t count = size - position > chunk ? chunk : size - position;
    const std::string bytes = Store.Read(Entry, position, count);
    if (!WriteAll(handle, bytes.data(), bytes.size())) throw std::runtime_error("Error writing file \"" + path + "\"");
    position += count;
    OnProgress(static_cast<float>(static_cast<double>(position) / static_cast<double>(size)));
  }
}
