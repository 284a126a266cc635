// Little-endian building blocks of the ADTG format: appending fields to an
// image under construction, and a bounds-checked cursor over an image being
// read. Plain values; use from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

void PutU8(std::string& out, uint8_t value);
void PutU16(std::string& out, uint16_t value);
void PutU32(std::string& out, uint32_t value);
void PutU64(std::string& out, uint64_t value);
void PutF32(std::string& out, float value);
void PutF64(std::string& out, double value);
// A NAME: u16 count of UTF-16 code units, then UTF-16LE, from a GBK text.
// Throws EAdtgError when the name has more than 65535 code units.
void PutName(std::string& out, const std::string& gbk);

// Reads fields of an image up to a limit (the end of the current element or
// of the image). Every read past the limit throws EAdtgError naming the
// offset: a count or size in the image is only a claim until the bytes that
// back it have been seen.
class TAdtgCursor {
 public:
  explicit TAdtgCursor(const std::string& image) : Image(image), Position(0), Limit(image.size()) {}

  size_t Offset() const { return Position; }
  size_t Remaining() const { return Limit - Position; }
  bool AtLimit() const { return Position == Limit; }
  uint8_t Peek() const;

  uint8_t GetU8();
  uint16_t GetU16();
  uint32_t GetU32();
  uint64_t GetU64();
  int16_t GetI16() { return static_cast<int16_t>(GetU16()); }
  int32_t GetI32() { return static_cast<int32_t>(GetU32()); }
  int64_t GetI64() { return static_cast<int64_t>(GetU64()); }
  float GetF32();
  double GetF64();
  std::string GetBytes(size_t count);
  void Skip(size_t count);
  // A NAME converted to GBK.
  std::string GetName();

  // Narrows the cursor to the element of size bytes that starts here; the
  // returned value is the outer limit, to hand back to EndElement.
  size_t BeginElement(size_t size);
  void EndElement(size_t outerLimit) { Limit = outerLimit; }

 private:
  void Need(size_t count) const;

  const std::string& Image;
  size_t Position;
  size_t Limit;
};
