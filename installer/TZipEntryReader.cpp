#include "installer/TZipEntryReader.h"

#include <algorithm>
#include <climits>
#include <ctime>

namespace {

constexpr zip_uint64_t kInputSize = 256 * 1024;
constexpr zip_uint64_t kDecodedStat =
    ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;

// The high byte of the DOS time of t in local time, as the archive stores
// it (libzip reads the stored time as local time).
unsigned char DosTimeHighByte(time_t t) {
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<unsigned char>(((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec >> 1)) >> 8);
}

// The last byte of the decrypted header must be the high byte of the
// entry's DOS time (what Info-ZIP writes when it streams) or of its CRC;
// the same rule as libzip's, so an entry is refused for its password
// exactly when it was before. A wrong password passes it one time in 256,
// and the CRC check then catches the data.
bool CheckByteFits(unsigned char check, const zip_stat_t& st) {
  bool fits = false;
  if (st.valid & ZIP_STAT_MTIME) fits = fits || check == DosTimeHighByte(st.mtime);
  if (st.valid & ZIP_STAT_CRC) fits = fits || check == (st.crc >> 24);
  return fits || (st.valid & (ZIP_STAT_MTIME | ZIP_STAT_CRC)) == 0;
}

}  // namespace

TZipEntryReader::TZipEntryReader(zip_t* archive, zip_uint64_t index, const std::string& password) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0) {
    Fail(archive);
    return;
  }
  bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
  // libzip decrypts a byte at a time through two calls into zlib, which
  // made decryption most of an extraction's time.
  if ((st.valid & kDecodedStat) == kDecodedStat &&
      (st.comp_method == ZIP_CM_STORE || st.comp_method == ZIP_CM_DEFLATE) &&
      (st.encryption_method == ZIP_EM_NONE || st.encryption_method == ZIP_EM_TRAD_PKWARE)) {
    OpenRaw(archive, index, st, password);
    return;
  }
  File.reset(encrypted ? zip_fopen_index_encrypted(archive, index, 0, password.c_str())
                       : zip_fopen_index(archive, index, 0));
  if (!File) Fail(archive);
}

TZipEntryReader::~TZipEntryReader() {
  if (Deflated) inflateEnd(&Inflater);
}

void TZipEntryReader::OpenRaw(zip_t* archive, zip_uint64_t index, const zip_stat_t& st,
                              const std::string& password) {
  // The raw bytes (with the encryption header); read no further than the
  // entry's compressed size: at the end of a stored entry libzip would
  // check the CRC against the still encrypted bytes.
  File.reset(zip_fopen_index(archive, index, ZIP_FL_ENCRYPTED));
  if (!File) {
    Fail(archive);
    return;
  }
  DecodedHere = true;
  RawLeft = st.comp_size;
  ExpectedSize = st.size;
  ExpectedCrc = st.crc;
  ProducedCrc = crc32_z(0, nullptr, 0);
  if (st.encryption_method == ZIP_EM_TRAD_PKWARE) {
    Crypto.emplace(password);
    unsigned char header[TZipCrypto::kHeaderSize];
    if (!ReadRaw(header, sizeof header)) {
      Fail(ZIP_ER_EOF);
      return;
    }
    if (!CheckByteFits(header[sizeof header - 1], st)) {
      Fail(ZIP_ER_WRONGPASSWD);
      return;
    }
  }
  if (st.comp_method == ZIP_CM_DEFLATE) {
    if (inflateInit2(&Inflater, -MAX_WBITS) != Z_OK) {
      Fail(ZIP_ER_MEMORY);
      return;
    }
    Deflated = true;
    Input.reset(new unsigned char[kInputSize]);
  }
  Ended = RawLeft == 0;
}

void TZipEntryReader::Fail(zip_t* archive) {
  Code = zip_error_code_zip(zip_get_error(archive));
  Text = zip_strerror(archive);
  zip_error_clear(archive);
  File.reset();
}

void TZipEntryReader::Fail(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  Code = code;
  Text = zip_error_strerror(&error);
  zip_error_fini(&error);
  File.reset();
}

bool TZipEntryReader::ReadRaw(unsigned char* data, zip_uint64_t size) {
  if (size > RawLeft || zip_fread(File.get(), data, size) != static_cast<zip_int64_t>(size)) return false;
  RawLeft -= size;
  if (Crypto) Crypto->Decrypt(data, size);
  return true;
}

zip_int64_t TZipEntryReader::Read(char* buffer, zip_uint64_t size) {
  if (!DecodedHere) return zip_fread(File.get(), buffer, size);
  if (Damaged) return -1;
  zip_uint64_t got = Decode(reinterpret_cast<unsigned char*>(buffer), size);
  if (got > 0) return static_cast<zip_int64_t>(got);
  return Damaged ? -1 : 0;
}

zip_uint64_t TZipEntryReader::Decode(unsigned char* buffer, zip_uint64_t size) {
  zip_uint64_t got = 0;
  while (got < size && !Ended && !Damaged) {
    if (!Deflated) {
      zip_uint64_t count = std::min(size - got, RawLeft);
      if (!ReadRaw(buffer + got, count)) {
        Damaged = true;
        break;
      }
      got += count;
      Ended = RawLeft == 0;
      continue;
    }
    if (Inflater.avail_in == 0 && RawLeft > 0) {
      zip_uint64_t count = std::min(kInputSize, RawLeft);
      if (!ReadRaw(Input.get(), count)) {
        Damaged = true;
        break;
      }
      Inflater.next_in = Input.get();
      Inflater.avail_in = static_cast<uInt>(count);
    }
    Inflater.next_out = buffer + got;
    Inflater.avail_out = static_cast<uInt>(std::min<zip_uint64_t>(size - got, UINT_MAX));
    uInt room = Inflater.avail_out;
    int status = inflate(&Inflater, Z_NO_FLUSH);
    got += room - Inflater.avail_out;
    if (status == Z_STREAM_END) {
      Ended = true;
    } else if (status == Z_BUF_ERROR) {
      // No progress with room to write: the raw bytes ended first.
      Damaged = Inflater.avail_in == 0 && RawLeft == 0;
    } else if (status != Z_OK) {
      Damaged = true;
    }
  }
  Produced += got;
  ProducedCrc = crc32_z(ProducedCrc, buffer, got);
  if (Ended && (ProducedCrc != ExpectedCrc || Produced != ExpectedSize)) Damaged = true;
  return got;
}
