#include "installer/TProgressResourceStream.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "platform/GbkText.h"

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
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(GbkToUtf8(path).c_str(), "wb"), &std::fclose);
  if (!file) throw std::runtime_error("Cannot create file \"" + path + "\"");
  std::uint64_t position = 0;
  while (position < size) {
    const std::uint64_t count = position < size - chunk ? chunk : size - position;
    const std::string bytes = Store.Read(Entry, position, count);
    // Unbuffered errors surface at the flush; checking both keeps a full
    // disk from being reported as success.
    if (std::fwrite(bytes.data(), 1, count, file.get()) != count || std::fflush(file.get()) != 0)
      throw std::runtime_error("Error writing file \"" + path + "\"");
    position += count;
    OnProgress(static_cast<float>(static_cast<double>(position) / static_cast<double>(size)));
  }
  if (std::fclose(file.release()) != 0) throw std::runtime_error("Error writing file \"" + path + "\"");
}
