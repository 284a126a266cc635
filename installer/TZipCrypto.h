// The traditional PKWARE encryption of ZIP entries, decrypting side: three
// keys that the password and then every plain byte stir. One per entry, on
// the thread that reads it.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

class TZipCrypto {
 public:
  // An encrypted entry's data starts with this many bytes of header.
  static constexpr size_t kHeaderSize = 12;

  // The keys as the password (its bytes) leaves them.
  explicit TZipCrypto(const std::string& password);

  // Decrypts size bytes in place, continuing from the bytes before.
  void Decrypt(unsigned char* data, size_t size);

 private:
  struct TKeys {
    std::uint32_t Key0;
    std::uint32_t Key1;
    std::uint32_t Key2;

    // One step with a plain byte; table is zlib's CRC-32 table.
    void Stir(const z_crc_t* table, unsigned char plain) {
      Key0 = table[(Key0 ^ plain) & 0xFF] ^ (Key0 >> 8);
      Key1 = (Key1 + (Key0 & 0xFF)) * 134775813u + 1;
      Key2 = table[(Key2 ^ (Key1 >> 24)) & 0xFF] ^ (Key2 >> 8);
    }
  };

  const z_crc_t* Table;
  TKeys Keys{0x12345678, 0x23456789, 0x34567890};
};
