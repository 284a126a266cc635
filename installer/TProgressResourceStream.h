// A resource written to a file in steps, reporting the fraction written
// after each one so the installing page's item bar moves while a large
// payload archive is copied out of the installer.
#pragma once

#include <functional>
#include <string>

#include "installer/TResourceStore.h"

class TProgressResourceStream {
 public:
  using TProgressHandler = std::function<void(float fraction)>;

  // Throws std::runtime_error when the resource does not exist.
  TProgressResourceStream(const TResourceStore& store, const std::string& name, const std::string& type);

  void SetProgressHandler(TProgressHandler handler) { OnProgress = std::move(handler); }
  std::uint64_t Size() const { return Entry.Size; }

  // Bytes per step: 50 below 5000 bytes, else a hundredth of the size.
  static std::uint64_t ChunkSize(std::uint64_t size);

  // Writes the resource to path (GBK), replacing it. Without a handler the
  // whole resource is saved at once; with one, an empty resource creates no
  // file. Throws std::runtime_error when the file cannot be created or a
  // write falls short (a full disk must not turn into an endless loop).
  void WriteProgressively(const std::string& path);

 private:
  const TResourceStore& Store;
  TResourceEntry Entry;
  TProgressHandler OnProgress;
};
