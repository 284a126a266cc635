/*
 * Builds ADTG fields by appending little-endian bytes to a string, and reads them back through a
 * cursor that checks every read against a movable limit. Reads advance Position. BeginElement
 * narrows Limit to one element and EndElement restores it, so a read that overruns an element
 * fails before it reaches the bytes after it.
 */
#include "adtg/AdtgBytes.h"

#include <bit>
#include <cstring>

#include "platform/GbkText.h"
#include "adtg/EAdtgError.h"

namespace {

// Emits the low byte first: 0x1234 with bytes 2 appends 34 12.
void PutLittle(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

void PutU8(std::string& out, uint8_t value) { out += static_cast<char>(value); }
void PutU16(std::string& out, uint16_t value) { PutLittle(out, value, 2); }
void PutU32(std::string& out, uint32_t value) { PutLittle(out, value, 4); }
void PutU64(std::string& out, uint64_t value) { PutLittle(out, value, 8); }
// bit_cast writes the float's bit pattern unchanged, so GetF32 restores the same value, NaNs
// included.
void PutF32(std::string& out, float value) { PutU32(out, std::bit_cast<uint32_t>(value)); }
void PutF64(std::string& out, double value) { PutU64(out, std::bit_cast<uint64_t>(value)); }

// The length prefix counts UTF-16 code units, so it is half the converted byte size. The error
// text quotes at most the first 64 GBK bytes.
void PutName(std::string& out, const std::string& gbk) {
  const std::string utf16 = GbkToUtf16Le(gbk);
  if (utf16.size() / 2 > 0xFFFF) throw EAdtgError("name too long for the ADTG format: " + gbk.substr(0, 64));
  PutU16(out, static_cast<uint16_t>(utf16.size() / 2));
  out += utf16;
}

void TAdtgCursor::Need(size_t count) const {
  // Subtracting instead of adding avoids overflow for huge counts. Position never passes Limit, so
  // the difference cannot wrap.
  if (count <= Limit - Position) return;
  // A limit at the image end means the image itself is short. Otherwise an element's declared size
  // was overrun.
  if (Limit == Image.size()) {
    throw EAdtgError("image truncated: " + std::to_string(count) + " byte(s) needed at offset " +
                     std::to_string(Position) + ", " + std::to_string(Limit - Position) + " left");
  }
  throw EAdtgError("element fields run past its declared size at offset " + std::to_string(Position));
}

uint8_t TAdtgCursor::Peek() const {
  Need(1);
  return static_cast<uint8_t>(Image[Position]);
}

uint8_t TAdtgCursor::GetU8() {
  Need(1);
  return static_cast<uint8_t>(Image[Position++]);
}

uint16_t TAdtgCursor::GetU16() {
  Need(2);
  uint16_t value = 0;
  // Combines from the last byte down, so bytes 34 12 give 0x1234.
  for (int i = 1; i >= 0; --i) value = static_cast<uint16_t>((value << 8) | static_cast<uint8_t>(Image[Position + i]));
  Position += 2;
  return value;
}

uint32_t TAdtgCursor::GetU32() {
  Need(4);
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(Image[Position + i]);
  Position += 4;
  return value;
}

uint64_t TAdtgCursor::GetU64() {
  Need(8);
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(Image[Position + i]);
  Position += 8;
  return value;
}

float TAdtgCursor::GetF32() { return std::bit_cast<float>(GetU32()); }
double TAdtgCursor::GetF64() { return std::bit_cast<double>(GetU64()); }

std::string TAdtgCursor::GetBytes(size_t count) {
  Need(count);
  std::string bytes = Image.substr(Position, count);
  Position += count;
  return bytes;
}

void TAdtgCursor::Skip(size_t count) {
  Need(count);
  Position += count;
}

std::string TAdtgCursor::GetName() {
  const size_t units = GetU16();
  return Utf16LeToGbk(GetBytes(units * 2));
}

// Need makes the element fit inside the current limit, so nested limits only shrink. Pair each
// call with EndElement(returned value).
size_t TAdtgCursor::BeginElement(size_t size) {
  Need(size);
  const size_t outer = Limit;
  Limit = Position + size;
  return outer;
}
