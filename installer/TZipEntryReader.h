// Reads the data of one archive entry: opens it, with the password when the
// entry is encrypted, and hands out its uncompressed bytes in pieces that
// have passed the entry's checks. Stored and deflated entries, plain or
// under the traditional encryption (what the payload archives hold), are
// decrypted and inflated here from their raw bytes; libzip decodes any
// other kind. Borrows the archive handle, which no other thread may use
// meanwhile; owned by the thread that reads.
#pragma once

#include <zip.h>
#include <zlib.h>

#include <memory>
#include <optional>
#include <string>

#include "installer/TZipCrypto.h"

class TZipEntryReader {
 public:
  // Opens entry index of archive. When it cannot, Opened() is false and
  // ErrorCode/ErrorText say why as libzip words it (ZIP_ER_WRONGPASSWD: the
  // password does not open it).
  TZipEntryReader(zip_t* archive, zip_uint64_t index, const std::string& password);
  ~TZipEntryReader();
  TZipEntryReader(const TZipEntryReader&) = delete;
  TZipEntryReader& operator=(const TZipEntryReader&) = delete;

  bool Opened() const { return File != nullptr; }
  int ErrorCode() const { return Code; }
  const std::string& ErrorText() const { return Text; }

  // Fills buffer with up to size bytes, fewer only at the end of the entry:
  // the count, 0 at the end, -1 when the data failed its check (the bytes
  // before the fault come first, as from zip_fread).
  zip_int64_t Read(char* buffer, zip_uint64_t size);

 private:
  struct TFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
  };

  void OpenRaw(zip_t* archive, zip_uint64_t index, const zip_stat_t& st, const std::string& password);
  void Fail(zip_t* archive);  // libzip's error on archive
  void Fail(int code);
  // Reads the next size raw bytes and decrypts them; false when the archive
  // does not hold them.
  bool ReadRaw(unsigned char* data, zip_uint64_t size);
  // Decodes up to size bytes into buffer; notes the end and any fault.
  zip_uint64_t Decode(unsigned char* buffer, zip_uint64_t size);

  std::unique_ptr<zip_file_t, TFileCloser> File;
  int Code = ZIP_ER_OK;
  std::string Text;

  // Entries decoded here: their raw bytes, the keys of an encrypted one,
  // the inflater of a deflated one, and what the directory says comes out.
  bool DecodedHere = false;
  zip_uint64_t RawLeft = 0;
  std::optional<TZipCrypto> Crypto;
  bool Deflated = false;
  z_stream Inflater{};
  std::unique_ptr<unsigned char[]> Input;
  zip_uint64_t ExpectedSize = 0;
  uLong ExpectedCrc = 0;
  zip_uint64_t Produced = 0;
  uLong ProducedCrc = 0;
  bool Ended = false;
  bool Damaged = false;
};
