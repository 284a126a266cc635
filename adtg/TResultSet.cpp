/*
 * Keeps result rows packed into a few large string blocks instead of one object per value. Each
 * row is stored as a varint count of its values, followed by the values themselves. A value is a
 * kind byte and then one of: a zigzag varint integer, the raw bytes of a double, or a varint
 * length followed by the bytes. push_back works out a row's size first so the whole row fits in
 * one block, and Places keeps each row's block and offset. Reading gives out TRow views that
 * decode values one at a time with GetValue, and their text and blob bytes point into the blocks.
 */
#include "adtg/TResultSet.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

// The first block is small, so that a one-row result costs little; each
// next one doubles, up to TResultRows::kBlockBytes (or one row's size).
constexpr size_t kFirstBlockBytes = 256;

// Counts the bytes PutVarint will write, at 7 bits per byte; for example, 127 takes 1 byte and 300
// takes 2.
size_t VarintSize(uint64_t value) {
  size_t size = 1;
  for (; value >= 0x80; value >>= 7) ++size;
  return size;
}

void PutVarint(std::string& out, uint64_t value) {
  // The low 7 bits go first, and every byte except the last has its high bit set; 300 is written
  // as 0xAC 0x02.
  for (; value >= 0x80; value >>= 7) out += static_cast<char>((value & 0x7F) | 0x80);
  out += static_cast<char>(value);
}

// Moves at past the bytes it reads, stopping at the first byte below 0x80.
uint64_t GetVarint(const char*& at) {
  uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return value;
  }
}

// Integers near zero, of either sign, take few bytes.
uint64_t ZigZag(int64_t value) {
  // value >> 63 is all ones for a negative number, so 0, -1, 1, -2 become 0, 1, 2, 3; for example,
  // -2 shifted left gives ...11100, and XOR with all ones gives 3.
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}
// Reverses ZigZag: the low bit gives the sign and the other bits the magnitude, so 3 becomes -2.
int64_t UnZigZag(uint64_t value) { return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1); }

// Must match what PutValue writes byte for byte, because push_back uses this to decide whether a
// row still fits in the current block.
size_t StoredSize(const TFieldValue& value) {
  switch (value.Kind) {
    case TFieldValue::Integer: return 1 + VarintSize(ZigZag(value.IntegerValue));
    case TFieldValue::Real: return 1 + sizeof(double);
    case TFieldValue::Text:
    case TFieldValue::Blob: return 1 + VarintSize(value.Bytes.size()) + value.Bytes.size();
    case TFieldValue::Null: break;
  }
  return 1;
}

void PutValue(std::string& out, const TFieldValue& value) {
  out += static_cast<char>(value.Kind);
  switch (value.Kind) {
    case TFieldValue::Integer:
      PutVarint(out, ZigZag(value.IntegerValue));
      break;
    case TFieldValue::Real:
      // Stored in the machine's own byte order, and read back by the memcpy in GetValue.
      out.append(reinterpret_cast<const char*>(&value.RealValue), sizeof(double));
      break;
    case TFieldValue::Text:
    case TFieldValue::Blob:
      PutVarint(out, value.Bytes.size());
      out += value.Bytes;
      break;
    case TFieldValue::Null:
      break;
  }
}

// Reads the value at at into view; answers where the next one begins.
const char* GetValue(const char* at, TFieldView& view) {
  view = TFieldView{};
  view.Kind = static_cast<TFieldValue::TKind>(*at++);
  switch (view.Kind) {
    case TFieldValue::Integer:
      view.IntegerValue = UnZigZag(GetVarint(at));
      break;
    case TFieldValue::Real:
      std::memcpy(&view.RealValue, at, sizeof(double));
      at += sizeof(double);
      break;
    case TFieldValue::Text:
    case TFieldValue::Blob: {
      const auto size = static_cast<size_t>(GetVarint(at));
      // The view points into the block without copying, so it is only good while the block holds
      // these bytes.
      view.Bytes = std::string_view(at, size);
      at += size;
      break;
    }
    case TFieldValue::Null:
      break;
  }
  return at;
}

}  // namespace

TFieldView TFieldValue::View() const { return {Kind, IntegerValue, RealValue, Bytes}; }

std::string TFieldValue::AsText() const {
  std::string text;
  View().AppendText(text);
  return text;
}

void TFieldView::AppendText(std::string& out) const {
  char text[32];
  switch (Kind) {
    case TFieldValue::Integer:
      out.append(text, std::to_chars(text, text + sizeof text, IntegerValue).ptr);
      break;
    case TFieldValue::Real:
      out.append(text, std::to_chars(text, text + sizeof text, RealValue).ptr);
      break;
    case TFieldValue::Text:
    case TFieldValue::Blob:
      out += Bytes;
      break;
    case TFieldValue::Null:
      break;
  }
}

// Left is the number of values not yet read; the first value is decoded right away so that
// dereferencing can return Current.
TResultRows::TRow::iterator::iterator(const char* at, size_t left) : Left(left) {
  if (Left > 0) Next = GetValue(at, Current);
}

TResultRows::TRow::iterator& TResultRows::TRow::iterator::operator++() {
  // Stops decoding when Left reaches zero, so stepping past the last value never reads the bytes
  // after the row.
  if (--Left > 0) Next = GetValue(Next, Current);
  return *this;
}

TFieldValue TResultRows::TRow::operator[](size_t column) const {
  TFieldView view;
  const char* at = Cells;
  // Decodes from the start of the row every time, so reading column k takes k+1 decodes; it does
  // not check bounds, which at does.
  for (size_t c = 0; c <= column; ++c) at = GetValue(at, view);
  return view;
}

TFieldValue TResultRows::TRow::at(size_t column) const {
  if (column >= Count) throw std::out_of_range("no column " + std::to_string(column) + " in the row");
  return (*this)[column];
}

TResultRows::TResultRows(std::initializer_list<std::vector<TFieldValue>> rows) {
  for (const auto& row : rows) push_back(row);
}

TResultRows& TResultRows::operator=(std::initializer_list<std::vector<TFieldValue>> rows) {
  clear();
  for (const auto& row : rows) push_back(row);
  return *this;
}

void TResultRows::clear() {
  Blocks.clear();
  Places.clear();
}

TResultRows::TRow TResultRows::operator[](size_t row) const {
  const TPlace place = Places[row];
  const char* at = Blocks[place.Block].data() + place.Offset;
  // Each row begins with its value count, which sets TRow's size.
  const auto count = static_cast<size_t>(GetVarint(at));
  return TRow(at, count);
}

TResultRows::TRow TResultRows::at(size_t row) const {
  if (row >= size()) throw std::out_of_range("no row " + std::to_string(row) + " in the result set");
  return (*this)[row];
}

void TResultRows::push_back(const std::vector<TFieldValue>& row) {
  size_t need = VarintSize(row.size());
  for (const auto& value : row) need += StoredSize(value);
  // A row lies in one block, at an offset that fits the place's 32 bits.
  if (Blocks.empty() || Blocks.back().capacity() - Blocks.back().size() < need ||
      Blocks.back().size() > std::numeric_limits<uint32_t>::max()) {
    // Block sizes run 256, 512, 1024 and so on, capped at kBlockBytes; a row bigger than that gets
    // a block of exactly its own size.
    const size_t grown = Blocks.empty() ? kFirstBlockBytes : std::min(2 * Blocks.back().capacity(), kBlockBytes);
    Blocks.emplace_back().reserve(std::max(grown, need));
  }
  std::string& block = Blocks.back();
  // The place is recorded before the row is written, so its offset is the block's current end.
  Places.push_back({static_cast<uint32_t>(Blocks.size() - 1), static_cast<uint32_t>(block.size())});
  PutVarint(block, row.size());
  for (const auto& value : row) PutValue(block, value);
}
