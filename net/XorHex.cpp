#include "net/XorHex.h"

#include <random>

#include "net/StreamErrors.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& text, unsigned value) {
  text += kHexDigits[(value >> 4) & 0x0F];
  text += kHexDigits[value & 0x0F];
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of the pair at index at, or -1 when it is missing or invalid.
int HexPair(const std::string& text, size_t at) {
  if (at + 1 >= text.size()) return -1;
  int high = HexDigit(text[at]);
  int low = HexDigit(text[at + 1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

unsigned RandomSeed() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<unsigned>(0, 255)(generator);
}

}  // namespace

std::string XorHexEncode(const std::string& text, const std::string& key) {
  const size_t keyLength = key.size();
  size_t p = 0;
  unsigned value = RandomSeed();
  std::string encoded;
  encoded.reserve(2 + 2 * text.size());
  AppendHex(encoded, value);
  for (unsigned char byte : text) {
    value = (value + byte) % 255;
    p = p < keyLength ? p + 1 : 1;
    if (keyLength > 0) value ^= static_cast<unsigned char>(key[p - 1]);
    AppendHex(encoded, value);
  }
  return encoded;
}

std::string XorHexDecode(const std::string& text, const std::string& key) {
  const size_t keyLength = key.size();
  int previous = HexPair(text, 0);
  if (previous < 0) throw EConvertError("'" + text.substr(0, 2) + "' is not a valid integer value");
  size_t p = 0;
  int x = 0;
  std::string decoded;
  size_t i = 2;  // zero-based: the pair after the seed
  do {
    int pair = HexPair(text, i);
    if (pair >= 0) x = pair;
    p = p < keyLength ? p + 1 : 1;
    int t = (keyLength > 0 ? static_cast<unsigned char>(key[p - 1]) : 0) ^ x;
    t = t <= previous ? t + 255 - previous : t - previous;
    decoded += static_cast<char>(t & 0xFF);
    previous = x;
    i += 2;
  } while (i + 1 < text.size());
  return decoded;
}
