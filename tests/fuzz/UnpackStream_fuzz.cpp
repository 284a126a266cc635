// Any packed body from the wire either unpacks or raises the stream error:
// no crash, no read outside the input, no allocation beyond what inflate
// really produces. A body that unpacks must pack and unpack back to itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/StreamErrors.h"
#include "net/StreamPacking.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string stream(reinterpret_cast<const char*>(data), size);
  try {
    UnpackStream(stream);
  } catch (const EStreamError&) {
    return 0;
  }
  std::string again = stream;
  PackStream(again);
  UnpackStream(again);
  if (again != stream) __builtin_trap();
  return 0;
}
