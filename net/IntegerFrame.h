// The Integer frame of the remote data service's protocol: four bytes, most
// significant first. Every other frame starts with one (a byte count). Pure
// functions over bytes, for the socket and for peers that build their own.
#pragma once

#include <cstdint>
#include <string>

inline constexpr size_t kIntegerFrameSize = 4;

// The four bytes of value: "\x00\x00\x03\xE9" for 1001.
inline std::string PutInteger(int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  return {static_cast<char>(bits >> 24), static_cast<char>(bits >> 16), static_cast<char>(bits >> 8),
          static_cast<char>(bits)};
}

// The value of the four bytes at bytes.
inline int32_t GetInteger(const char* bytes) {
  const auto byte = [bytes](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  return static_cast<int32_t>(byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3));
}
