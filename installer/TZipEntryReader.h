// Reads the data of one archive entry: opens it, with the password when the
// entry is encrypted, and hands out its uncompressed bytes in pieces that
// have passed the entry's checks. Borrows the archive handle, which no other
// thread may use meanwhile; owned by the thread that reads.
#pragma once

#include <zip.h>

#include <memory>
#include <string>

class TZipEntryReader {
 public:
  // Opens entry index of archive. When it cannot, Opened() is false and
  // ErrorCode/ErrorText say why (ZIP_ER_WRONGPASSWD: the password does not
  // open it).
  TZipEntryReader(zip_t* archive, zip_uint64_t index, const std::string& password);
  ~TZipEntryReader();
  TZipEntryReader(const TZipEntryReader&) = delete;
  TZipEntryReader& operator=(const TZipEntryReader&) = delete;

  bool Opened() const { return File != nullptr; }
  int ErrorCode() const { return Code; }
  const std::string& ErrorText() const { return Text; }

  // Fills buffer with up to size bytes, fewer only at the end of the entry:
  // the count, 0 at the end, -1 when the data failed its check.
  zip_int64_t Read(char* buffer, zip_uint64_t size);

 private:
  struct TFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
  };

  std::unique_ptr<zip_file_t, TFileCloser> File;
  int Code = ZIP_ER_OK;
  std::string Text;
};
