#include "installer/TZipEntryReader.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "installer/CopyInstallFiles.h"
#include "tests/common/TTempDir.h"
#include "ZipTestArchives.h"

namespace fs = std::filesystem;
using namespace ziptest;

namespace {

// Entries are read in pieces smaller than most of them, or with room for
// any of them in the first piece.
constexpr zip_uint64_t kPiece = 100000;
constexpr zip_uint64_t kRoomForAll = 1 << 20;

struct TArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using TArchive = std::unique_ptr<zip_t, TArchiveCloser>;

TArchive OpenArchive(const fs::path& path) {
  int error = 0;
  TArchive archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
  if (!archive) throw std::runtime_error("cannot open " + path.string());
  return archive;
}

zip_uint64_t IndexOf(zip_t* archive, const std::string& name) {
  zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) throw std::runtime_error("no entry " + name);
  return static_cast<zip_uint64_t>(index);
}

// Text that deflate shrinks but not to nothing, different for each seed.
std::string Text(size_t size, unsigned seed) {
  std::string text;
  unsigned state = seed;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += "row " + std::to_string(state >> 20) + (state & 0x100 ? ", paid\n" : ", open\n");
  }
  text.resize(size);
  return text;
}

// Reads the whole entry in pieces of piece bytes: every piece full but the
// last, then the answer that ended it (0 or -1).
std::string ReadAll(TZipEntryReader& reader, zip_int64_t& end, zip_uint64_t piece = kPiece) {
  std::string data(piece, '\0');
  std::string all;
  for (;;) {
    end = reader.Read(data.data(), piece);
    if (end <= 0) return all;
    all.append(data, 0, static_cast<size_t>(end));
    if (static_cast<zip_uint64_t>(end) < piece) {
      end = reader.Read(data.data(), piece);
      EXPECT_LE(end, 0) << "a short piece before the end";
      return all;
    }
  }
}

// Every kind of entry comes out as it went in: the ones decoded here
// (stored or deflated, plain or with the traditional encryption, as Info-ZIP
// and libzip write them) and the ones left to libzip (bzip2, AES).
TEST(TZipEntryReaderTest, EveryKindReadsBackWhole) {
  TTempDir temp;
  fs::path src = temp.Path() / "src";
  std::string large = Text(700000, 1);
  std::string random;
  for (unsigned i = 0; random.size() < 300000; ++i) random += static_cast<char>((i * 2654435761u) >> 24);
  WriteFile(src / "large.txt", large);
  WriteFile(src / "random.bin", random);
  WriteFile(src / "empty.txt", "");
  WriteFile(src / "small.txt", "small");
  const std::string password = kPayloadPassword;
  InfoZip(src, temp.Path() / "deflated.zip", {"large.txt", "random.bin", "empty.txt", "small.txt"}, password);
  InfoZip(src, temp.Path() / "stored.zip", {"large.txt", "empty.txt"}, password, "-0");
  InfoZip(src, temp.Path() / "plain.zip", {"large.txt", "small.txt"}, "");
  InfoZip(src, temp.Path() / "plainstored.zip", {"large.txt"}, "", "-0");
  LibZip(temp.Path() / "libzip.zip",
         {{"large.txt", large, true},
          {"bzip2.txt", large, true, 0100644, 1588748890, ZIP_CM_BZIP2},
          {"aes.txt", large, true, 0100644, 1588748890, ZIP_CM_DEFLATE, ZIP_EM_AES_256}},
         password);

  struct {
    const char* Archive;
    const char* Entry;
    std::string Content;
    std::string Password;
  } cases[] = {
      {"deflated.zip", "large.txt", large, password},  {"deflated.zip", "random.bin", random, password},
      {"deflated.zip", "empty.txt", "", password},     {"deflated.zip", "small.txt", "small", password},
      {"stored.zip", "large.txt", large, password},    {"stored.zip", "empty.txt", "", password},
      {"plain.zip", "large.txt", large, ""},           {"plain.zip", "small.txt", "small", "ignored"},
      {"plainstored.zip", "large.txt", large, ""},     {"libzip.zip", "large.txt", large, password},
      {"libzip.zip", "bzip2.txt", large, password},    {"libzip.zip", "aes.txt", large, password},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Archive) + " " + c.Entry);
    TArchive archive = OpenArchive(temp.Path() / c.Archive);
    TZipEntryReader reader(archive.get(), IndexOf(archive.get(), c.Entry), c.Password);
    ASSERT_TRUE(reader.Opened()) << reader.ErrorText();
    zip_int64_t end = 1;
    EXPECT_TRUE(ReadAll(reader, end) == c.Content);
    EXPECT_EQ(end, 0);
  }
}

// A wrong password is refused exactly when libzip refuses it, by the check
// byte of the entry's header (from its time or its CRC); one that passes
// opens the entry, and its data then fails the check.
TEST(TZipEntryReaderTest, PasswordCheckAgreesWithLibzip) {
  TTempDir temp;
  WriteFile(temp.Path() / "src/data.txt", Text(20000, 2));
  WriteFile(temp.Path() / "src/raw.txt", Text(20000, 3));
  InfoZip(temp.Path() / "src", temp.Path() / "infozip.zip", {"data.txt"}, kPayloadPassword);
  InfoZip(temp.Path() / "src", temp.Path() / "stored.zip", {"raw.txt"}, kPayloadPassword, "-0");
  LibZip(temp.Path() / "libzip.zip", {{"data.txt", Text(20000, 4), true}}, kPayloadPassword);

  int passed = 0;
  for (const char* name : {"infozip.zip", "stored.zip", "libzip.zip"}) {
    SCOPED_TRACE(name);
    TArchive archive = OpenArchive(temp.Path() / name);
    zip_uint64_t index = 0;
    for (int i = 0; i < 2000; ++i) {
      std::string password = "wrong" + std::to_string(i);
      zip_file_t* file = zip_fopen_index_encrypted(archive.get(), index, 0, password.c_str());
      bool libzipOpens = file != nullptr;
      if (file != nullptr) zip_fclose(file);
      zip_error_clear(archive.get());

      TZipEntryReader reader(archive.get(), index, password);
      ASSERT_EQ(reader.Opened(), libzipOpens) << password;
      if (!libzipOpens) {
        EXPECT_EQ(reader.ErrorCode(), ZIP_ER_WRONGPASSWD);
        continue;
      }
      ++passed;
      zip_int64_t end = 0;
      ReadAll(reader, end);
      EXPECT_EQ(end, -1) << password;
    }
  }
  EXPECT_GT(passed, 0);
}

// Deflated data whose raw bytes end before the stream does (a compressed
// size cut short) fails instead of waiting for more.
TEST(TZipEntryReaderTest, DeflateStreamCutShortFails) {
  TTempDir temp;
  std::string content = Text(400000, 5);
  WriteFile(temp.Path() / "src/data.txt", content);
  fs::path path = temp.Path() / "cut.zip";
  InfoZip(temp.Path() / "src", path, {"data.txt"}, "");
  zip_uint64_t compressed = 0;
  {
    TArchive archive = OpenArchive(path);
    zip_stat_t st;
    zip_stat_index(archive.get(), 0, 0, &st);
    compressed = st.comp_size;
  }
  PatchHeaders(path, "data.txt", kCompressedSizeField, static_cast<unsigned long>(compressed / 2));

  TArchive archive = OpenArchive(path);
  TZipEntryReader reader(archive.get(), 0, "");
  ASSERT_TRUE(reader.Opened()) << reader.ErrorText();
  zip_int64_t end = 0;
  std::string got = ReadAll(reader, end);
  EXPECT_EQ(end, -1);
  EXPECT_LT(got.size(), content.size());
  EXPECT_EQ(got, content.substr(0, got.size()));
}

// A deflated entry whose data does not agree with its directory fails its
// check, handing out the same bytes before it fails whether it is read in
// small pieces or with room for all of it: a CRC that is not the data's,
// data that inflates to more or to fewer bytes than the directory's size
// (with the CRC of as many bytes as the directory says), data damaged in
// the middle.
TEST(TZipEntryReaderTest, DataNotAgreeingWithItsDirectoryFails) {
  TTempDir temp;
  const std::string content = Text(400000, 6);
  WriteFile(temp.Path() / "src/data.txt", content);
  auto crcOf = [](const std::string& bytes, size_t size) {
    return crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), size);
  };
  struct {
    const char* Damage;
    std::function<void(const fs::path&)> Apply;
  } cases[] = {
      {"CRC",
       [](const fs::path& path) {
         RewriteHeaders(path, "data.txt", kCrcField, [](unsigned long crc) { return crc ^ 1; });
       }},
      {"inflates to more",
       [&](const fs::path& path) {
         PatchHeaders(path, "data.txt", kSizeField, content.size() - 1);
         PatchHeaders(path, "data.txt", kCrcField, crcOf(content, content.size() - 1));
       }},
      {"inflates to fewer",
       [&](const fs::path& path) { PatchHeaders(path, "data.txt", kSizeField, content.size() + 1); }},
      {"damaged in the middle",
       [](const fs::path& path) {
         std::string bytes = ReadFile(path);
         size_t extra = static_cast<unsigned char>(bytes[28]) | static_cast<unsigned char>(bytes[29]) << 8;
         size_t at = 30 + std::string("data.txt").size() + extra + 20000;
         bytes[at] ^= 0x55;
         bytes[at + 1] ^= 0x55;
         WriteFile(path, bytes);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Damage);
    fs::path path = temp.Path() / (std::string(c.Damage) + ".zip");
    InfoZip(temp.Path() / "src", path, {"data.txt"}, "");
    c.Apply(path);
    std::string streamed;
    for (zip_uint64_t piece : {kPiece, kRoomForAll}) {
      SCOPED_TRACE(piece);
      TArchive archive = OpenArchive(path);
      TZipEntryReader reader(archive.get(), 0, "");
      ASSERT_TRUE(reader.Opened()) << reader.ErrorText();
      zip_int64_t end = 0;
      std::string got = ReadAll(reader, end, piece);
      EXPECT_EQ(end, -1);
      if (piece == kPiece)
        streamed = got;
      else
        EXPECT_TRUE(got == streamed) << got.size() << " bytes, streamed " << streamed.size();
    }
  }
}

}  // namespace
