// Real ZIP archives for the extraction tests: made by Info-ZIP's zip from a
// folder (with the GBK password bytes), or by libzip entry by entry when a
// test needs names zip refuses to store ("../evil", "/abs"). Header-only;
// each test program includes it once.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ziptest {

// glibc reads an unset TZ again at every time conversion, freeing and
// copying its name under a lock of its own that ThreadSanitizer cannot see,
// so libzip's conversions on the extraction's workers would look like a
// race. TZ naming the same zone (the system's local time) is read once,
// here, before any thread starts, and only compared afterwards.
inline const bool kTimeZoneRead = [] {
  setenv("TZ", ":/etc/localtime", 0);
  tzset();
  return true;
}();

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Runs Info-ZIP zip in folder over the given relative paths (recursively).
// The password goes through the environment, so its GBK bytes reach zip
// unchanged; options adds switches such as "-0" (store).
inline void InfoZip(const std::filesystem::path& folder, const std::filesystem::path& archive,
                    const std::vector<std::string>& paths, const std::string& password,
                    const std::string& options = "") {
  setenv("ZIPTEST_PASSWORD", password.c_str(), 1);
  std::string command = "cd '" + folder.string() + "' && zip -q -r " + options;
  if (!password.empty()) command += " -P \"$ZIPTEST_PASSWORD\"";
  command += " '" + archive.string() + "'";
  for (const auto& path : paths) command += " '" + path + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("zip failed: " + command);
}

// A payload resource of a package folder: the whole of folder zipped with
// the password, stored under the resource's name ("C0", "C1", ...; zip
// itself insists on a ".zip" name).
inline void WritePayloadResource(const std::filesystem::path& folder, const std::filesystem::path& resource,
                                 const std::string& password) {
  std::filesystem::path archive = resource;
  archive += ".zip";
  InfoZip(folder, archive, {"."}, password);
  std::filesystem::rename(archive, resource);
}

struct TEntry {
  std::string Name;     // raw bytes as stored
  std::string Content;  // ignored for folders (names ending in "/")
  bool Encrypted = false;
  unsigned Mode = 0100644;
  time_t MTime = 1588748890;  // 2020-05-06 07:08:10 UTC
  zip_int32_t Method = ZIP_CM_DEFLATE;
  zip_uint16_t Encryption = ZIP_EM_TRAD_PKWARE;  // when Encrypted
};

// Writes an archive with libzip: each entry's method (deflate unless it
// says), its encryption (PKWARE traditional unless it says) when it asks for
// it, Unix modes, modification times. Contents go
// through files carrying the entry's time: libzip 1.7 derives the password
// check byte from its source's time, not from zip_file_set_mtime.
inline void LibZip(const std::filesystem::path& archive, const std::vector<TEntry>& entries,
                   const std::string& password) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) throw std::runtime_error("zip_open failed");
  std::vector<std::filesystem::path> sources;
  for (const auto& entry : entries) {
    zip_int64_t index;
    if (!entry.Name.empty() && entry.Name.back() == '/') {
      index = zip_dir_add(zip, entry.Name.c_str(), ZIP_FL_ENC_GUESS);
    } else {
      sources.push_back(archive.string() + ".src" + std::to_string(sources.size()));
      WriteFile(sources.back(), entry.Content);
      struct timespec times[2] = {{entry.MTime, 0}, {entry.MTime, 0}};
      utimensat(AT_FDCWD, sources.back().c_str(), times, 0);
      zip_source_t* source = zip_source_file(zip, sources.back().c_str(), 0, -1);
      index = zip_file_add(zip, entry.Name.c_str(), source, ZIP_FL_ENC_GUESS | ZIP_FL_OVERWRITE);
      if (index < 0) zip_source_free(source);
    }
    if (index < 0) throw std::runtime_error(std::string("zip_file_add: ") + zip_strerror(zip));
    auto i = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(zip, i, entry.Method, 0);
    zip_file_set_mtime(zip, i, entry.MTime, 0);
    zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(entry.Mode) << 16);
    if (entry.Encrypted && zip_file_set_encryption(zip, i, entry.Encryption, password.c_str()) != 0)
      throw std::runtime_error(std::string("zip_file_set_encryption: ") + zip_strerror(zip));
  }
  if (zip_close(zip) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(zip));
  for (const auto& source : sources) std::filesystem::remove(source);
}

// Header fields of a stored entry, as offsets into its local and its central
// header.
struct THeaderField {
  size_t Local;
  size_t Central;
  size_t Width;  // bytes, little-endian
};
constexpr THeaderField kFlagsField{6, 8, 2};
constexpr THeaderField kMethodField{8, 10, 2};
constexpr THeaderField kCrcField{14, 16, 4};
constexpr THeaderField kCompressedSizeField{18, 20, 4};
constexpr THeaderField kSizeField{22, 24, 4};  // uncompressed

// Rewrites a field of entry name in both its headers, as a damaged or
// foreign archive would hold it: change gives the new value from the old.
template <typename TChange>
void RewriteHeaders(const std::filesystem::path& archive, const std::string& name, THeaderField field,
                    TChange change) {
  std::string bytes = ReadFile(archive);
  struct {
    const char* Signature;
    size_t NameLengthAt;
    size_t NameAt;
    size_t FieldAt;
  } headers[] = {{"PK\x03\x04", 26, 30, field.Local}, {"PK\x01\x02", 28, 46, field.Central}};
  auto names = [&](size_t at, const auto& header) {
    size_t length = static_cast<unsigned char>(bytes[at + header.NameLengthAt]) |
                    static_cast<unsigned char>(bytes[at + header.NameLengthAt + 1]) << 8;
    return length == name.size() && bytes.compare(at + header.NameAt, name.size(), name) == 0;
  };
  for (const auto& header : headers) {
    size_t at = 0;
    while ((at = bytes.find(header.Signature, at)) != std::string::npos && !names(at, header)) ++at;
    if (at == std::string::npos) throw std::runtime_error("no header for " + name);
    unsigned long value = 0;
    for (size_t i = 0; i < field.Width; ++i)
      value |= static_cast<unsigned long>(static_cast<unsigned char>(bytes[at + header.FieldAt + i])) << (8 * i);
    value = change(value);
    for (size_t i = 0; i < field.Width; ++i) bytes[at + header.FieldAt + i] = static_cast<char>(value >> (8 * i));
  }
  WriteFile(archive, bytes);
}

inline void PatchHeaders(const std::filesystem::path& archive, const std::string& name, THeaderField field,
                         unsigned long value) {
  RewriteHeaders(archive, name, field, [value](unsigned long) { return value; });
}

// Takes the UTF-8 mark off entry name (libzip sets it for every name that
// is UTF-8), keeping its bytes: the name as Info-ZIP stores it under a
// UTF-8 locale.
inline void UnmarkName(const std::filesystem::path& archive, const std::string& name) {
  constexpr unsigned long kUtf8Name = 0x0800;
  RewriteHeaders(archive, name, kFlagsField, [](unsigned long flags) { return flags & ~kUtf8Name; });
}

inline time_t MTimeOf(const std::filesystem::path& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtime;
}

inline unsigned ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace ziptest
