#include "installer/TZipEntryReader.h"

TZipEntryReader::TZipEntryReader(zip_t* archive, zip_uint64_t index, const std::string& password) {
  zip_stat_t st;
  zip_stat_init(&st);
  bool encrypted = zip_stat_index(archive, index, 0, &st) == 0 && (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
                   st.encryption_method != ZIP_EM_NONE;
  File.reset(encrypted ? zip_fopen_index_encrypted(archive, index, 0, password.c_str())
                       : zip_fopen_index(archive, index, 0));
  if (!File) {
    Code = zip_error_code_zip(zip_get_error(archive));
    Text = zip_strerror(archive);
    zip_error_clear(archive);
  }
}

TZipEntryReader::~TZipEntryReader() = default;

zip_int64_t TZipEntryReader::Read(char* buffer, zip_uint64_t size) { return zip_fread(File.get(), buffer, size); }
