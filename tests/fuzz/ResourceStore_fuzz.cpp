// Any file taken for an installer reads as one with or without resources,
// never beyond its own bytes: each resource lies between the program bytes
// and the trailer and reads back as those bytes of the file, and Find gives
// the first resource of a name and type. The resources found, packed again
// behind the same program, read back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TScratchFolder.h"
#include "installer/TResourceStore.h"
#include "installer/TResourceWriter.h"
#include "platform/TextHelpers.h"

namespace {

bool SameEntry(const TResourceEntry& a, const TResourceEntry& b) {
  return a.Name == b.Name && a.Type == b.Type && a.Offset == b.Offset && a.Size == b.Size;
}

bool SameKey(const TResourceEntry& a, const TResourceEntry& b) {
  return SameText(a.Name, b.Name) && SameText(a.Type, b.Type);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TScratchFolder folder("resourcestore");
  const std::string file(reinterpret_cast<const char*>(data), size);
  const std::string path = folder.Write("setup", data, size);
  const TResourceStore store(path);
  if (store.ProgramSize() > size) __builtin_trap();

  const std::vector<TResourceEntry>& entries = store.Entries();
  for (const TResourceEntry& entry : entries) {
    if (entry.Offset < store.ProgramSize() || entry.Offset > size - TResourceStore::kTrailerSize ||
        entry.Size > size - TResourceStore::kTrailerSize - entry.Offset) {
      __builtin_trap();
    }
    if (store.ReadAll(entry) != file.substr(entry.Offset, entry.Size)) __builtin_trap();
    size_t first = 0;
    while (!SameKey(entries[first], entry)) ++first;
    const auto found = store.Find(entry.Name, entry.Type);
    if (!found || !SameEntry(*found, entries[first])) __builtin_trap();
  }
  if (entries.empty()) return 0;

  TResourceWriter writer;
  for (const auto& entry : entries) writer.AddBytes(entry.Name, entry.Type, store.ReadAll(entry));
  const std::string stub = folder.Write("stub", data, store.ProgramSize());
  const std::string repacked = folder.Prefix() + "repacked";
  writer.WriteInstaller(stub, repacked);
  const TResourceStore again(repacked);
  if (again.Entries().size() != entries.size() || again.ProgramSize() != TResourceStore(stub).ProgramSize()) {
    __builtin_trap();
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const TResourceEntry& entry = again.Entries()[i];
    if (entry.Name != entries[i].Name || entry.Type != entries[i].Type ||
        again.ReadAll(entry) != store.ReadAll(entries[i])) {
      __builtin_trap();
    }
  }
  return 0;
}
