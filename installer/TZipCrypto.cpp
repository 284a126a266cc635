#include "installer/TZipCrypto.h"

TZipCrypto::TZipCrypto(const std::string& password) : Table(get_crc_table()) {
  for (char c : password) Keys.Stir(Table, static_cast<unsigned char>(c));
}

void TZipCrypto::Decrypt(unsigned char* data, size_t size) {
  // Each byte's keys depend on the byte before, so this runs at the speed
  // of one chain of table look-ups. The keys are worked on in a local copy
  // that stays in registers: the members could alias the bytes written.
  TKeys keys = Keys;
  const z_crc_t* table = Table;
  for (size_t i = 0; i < size; ++i) {
    std::uint32_t mask = (keys.Key2 | 2) & 0xFFFF;
    auto plain = static_cast<unsigned char>(data[i] ^ ((mask * (mask ^ 1)) >> 8));
    data[i] = plain;
    keys.Stir(table, plain);
  }
  Keys = keys;
}
