#include "installer/TZipReadAhead.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "installer/CopyInstallFiles.h"
#include "tests/common/TTempDir.h"
#include "ZipTestArchives.h"

namespace fs = std::filesystem;
using namespace ziptest;

// Bytes held in arrays allocated with new[] (the read-ahead's pieces), and
// the most held at once.
namespace {
std::atomic<size_t> ArrayBytes{0};
std::atomic<size_t> PeakArrayBytes{0};
}  // namespace

void* operator new[](size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  size_t held = ArrayBytes += malloc_usable_size(block);
  size_t peak = PeakArrayBytes;
  while (held > peak && !PeakArrayBytes.compare_exchange_weak(peak, held)) {
  }
  return block;
}

void operator delete[](void* block) noexcept {
  if (block == nullptr) return;
  ArrayBytes -= malloc_usable_size(block);
  std::free(block);
}

void operator delete[](void* block, size_t) noexcept { operator delete[](block); }

namespace {

std::string Content(size_t size, unsigned seed) {
  std::string content(size, '\0');
  unsigned state = seed;
  for (char& c : content) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('a' + (state >> 16) % 8);  // compresses about 3:1
  }
  return content;
}

// Takes the next entry whole: every piece full but the last.
std::string TakeWhole(TZipReadAhead& readAhead) {
  TZipReadAhead::TOpening opening = readAhead.Open();
  EXPECT_TRUE(opening.Opened) << opening.ErrorText;
  if (!opening.Opened) return {};
  std::string all;
  bool shortPieceSeen = false;
  for (;;) {
    const char* data = nullptr;
    zip_int64_t got = readAhead.Read(data);
    EXPECT_GE(got, 0);
    if (got <= 0) return all;
    EXPECT_FALSE(shortPieceSeen) << "a short piece before the end";
    shortPieceSeen = static_cast<size_t>(got) < TZipReadAhead::kPieceSize;
    all.append(data, static_cast<size_t>(got));
  }
}

// Entries come whole and in the order asked, however many workers read
// them, also when some are dropped before they are opened or half-way.
TEST(TZipReadAheadTest, EntriesComeWholeInTheirOrder) {
  TTempDir temp;
  const size_t sizes[] = {0, 1, TZipReadAhead::kPieceSize, TZipReadAhead::kPieceSize + 1, 3000000, 70000,
                          900000, 5, 2 * TZipReadAhead::kPieceSize, 1200000, 400000, 17};
  std::vector<std::string> contents;
  std::vector<std::string> names;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    contents.push_back(Content(sizes[i], static_cast<unsigned>(i)));
    names.push_back("dir" + std::to_string(i % 3) + "/entry" + std::to_string(i));
    WriteFile(temp.Path() / "src" / names.back(), contents.back());
  }
  fs::path archive = temp.Path() / "C0.DLL";
  InfoZip(temp.Path() / "src", archive, names, kPayloadPassword);
  // Asked in an order of their own, as the extraction asks for files only.
  std::vector<zip_uint64_t> indices;
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(zip, nullptr);
  for (auto i = std::size(sizes); i-- > 0;) indices.push_back(static_cast<zip_uint64_t>(zip_name_locate(zip, names[i].c_str(), 0)));
  zip_discard(zip);

  for (unsigned workers : {1u, 2u, 4u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    TZipReadAhead readAhead(archive.string(), kPayloadPassword, indices, workers);
    for (size_t k = 0; k < indices.size(); ++k) {
      size_t i = std::size(sizes) - 1 - k;
      SCOPED_TRACE(names[i]);
      if (k % 4 == 1) {
        readAhead.Drop();
      } else if (k % 4 == 2 && sizes[i] > TZipReadAhead::kPieceSize) {
        ASSERT_TRUE(readAhead.Open().Opened);
        const char* data = nullptr;
        ASSERT_EQ(readAhead.Read(data), static_cast<zip_int64_t>(TZipReadAhead::kPieceSize));
        EXPECT_EQ(std::string(data, 100), contents[i].substr(0, 100));
        readAhead.Drop();
      } else {
        EXPECT_TRUE(TakeWhole(readAhead) == contents[i]);
      }
    }
  }
}

// What stops a worker on an entry reaches the caller with that entry, as
// libzip words it; the entries around it are read as usual.
TEST(TZipReadAheadTest, FailuresArriveWithTheirEntry) {
  TTempDir temp;
  fs::path archive = temp.Path() / "C0.DLL";
  LibZip(archive, {{"first", "one", true}, {"odd", "two", true}, {"plain", "three", false}}, kPayloadPassword);
  PatchHeaders(archive, "odd", kMethodField, 6);  // imploded, which libzip cannot read

  struct {
    std::string Archive;
    std::string Password;
    int First;  // libzip's error code for each entry, ZIP_ER_OK: read
    int Odd;
    int Plain;
  } cases[] = {
      {archive.string(), kPayloadPassword, ZIP_ER_OK, ZIP_ER_COMPNOTSUPP, ZIP_ER_OK},
      {archive.string(), "wrong", ZIP_ER_WRONGPASSWD, ZIP_ER_COMPNOTSUPP, ZIP_ER_OK},
      {(temp.Path() / "missing.zip").string(), kPayloadPassword, ZIP_ER_NOENT, ZIP_ER_NOENT, ZIP_ER_NOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Archive + " " + c.Password);
    TZipReadAhead readAhead(c.Archive, c.Password, {0, 1, 2}, 2);
    const std::string expected[] = {"one", "two", "three"};
    const int codes[] = {c.First, c.Odd, c.Plain};
    for (size_t i = 0; i < 3; ++i) {
      if (codes[i] == ZIP_ER_OK) {
        EXPECT_EQ(TakeWhole(readAhead), expected[i]);
        continue;
      }
      TZipReadAhead::TOpening opening = readAhead.Open();
      EXPECT_FALSE(opening.Opened);
      EXPECT_EQ(opening.ErrorCode, codes[i]) << opening.ErrorText;
      EXPECT_FALSE(opening.ErrorText.empty());
    }
  }
}

// While the caller does not take what was read, the workers stop once the
// read-ahead is full: what is held stays bounded by bytes however much the
// archive holds, and the read-ahead still ends at once when destroyed.
TEST(TZipReadAheadTest, ReadAheadIsBoundedByBytes) {
  TTempDir temp;
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    names.push_back("zeros" + std::to_string(i));
    fs::path file = temp.Path() / "src" / names.back();
    WriteFile(file, "");
    fs::resize_file(file, 16u << 20);
  }
  fs::path archive = temp.Path() / "C0.DLL";
  InfoZip(temp.Path() / "src", archive, names, "");

  size_t before = ArrayBytes;
  PeakArrayBytes = before;
  {
    TZipReadAhead readAhead(archive.string(), "", {0, 1, 2, 3, 4, 5, 6, 7}, 4);
    ASSERT_TRUE(readAhead.Open().Opened);
    const char* data = nullptr;
    ASSERT_EQ(readAhead.Read(data), static_cast<zip_int64_t>(TZipReadAhead::kPieceSize));
    // Unbounded, four workers would hold all 128 MiB by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_LT(PeakArrayBytes - before, size_t{40} << 20);
  EXPECT_EQ(ArrayBytes, before);
}

}  // namespace
