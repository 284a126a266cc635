#include "installer/TZipArchive.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "installer/CopyInstallFiles.h"
#include "platform/GbkText.h"
#include "tests/common/TTempDir.h"
#include "ZipTestArchives.h"

namespace fs = std::filesystem;
using namespace ziptest;

namespace {

constexpr time_t kStamp = 1588748890;  // 2020-05-06 07:08:10 UTC, even seconds

// A payload folder as Info-ZIP archives it: folders, an executable, a
// read-only file, a large file (several progress steps), a stored time.
class TZipArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Source = Temp.Path() / "src";
    Dest = Temp.Path() / "dest";
    WriteFile(Source / "DINE.exe", "program");
    WriteFile(Source / "bin/tool.sh", "#!/bin/sh\n");
    WriteFile(Source / "data/deep/table.dat", std::string(3 * 1024 * 1024, 'x'));
    WriteFile(Source / "readme.txt", "read only");
    chmod((Source / "bin/tool.sh").c_str(), 0755);
    chmod((Source / "readme.txt").c_str(), 0444);
    for (const char* name : {"DINE.exe", "bin/tool.sh", "data/deep/table.dat", "readme.txt"}) {
      struct timespec times[2] = {{kStamp, 0}, {kStamp, 0}};
      utimensat(AT_FDCWD, (Source / name).c_str(), times, 0);
    }
  }

  TZipArchive::TResult Extract(const fs::path& archive, const std::string& password,
                               std::vector<std::string> masks = {}) {
    TZipArchive zip;
    zip.Open(archive.string());
    zip.Password = password;
    zip.Destination = Dest.string();
    zip.Masks = std::move(masks);
    zip.OnStartUnZip = [this](const std::string& target, bool&) { Started.push_back(target); };
    zip.OnFilePercentDone = [this](int percent) { Percents.push_back(percent); };
    zip.OnUnsafeEntry = [this](const std::string& message) { Messages.push_back(message); };
    return zip.Extract();
  }

  TTempDir Temp;
  fs::path Source;
  fs::path Dest;
  std::vector<std::string> Started;
  std::vector<int> Percents;
  std::vector<std::string> Messages;
};

TEST_F(TZipArchiveTest, PasswordIsTheGbkBytes) {
  EXPECT_EQ(std::string(kPayloadPassword), "\xC7\xE0\xCB\xC9\xC3\xF7\xD4\xC2");
}

// Info-ZIP encrypts with the GBK password: contents, recreated folders,
// stored times and permissions all come back, and the start event names
// each full target path.
TEST_F(TZipArchiveTest, EncryptedInfoZipArchiveExtractsWithItsPassword) {
  fs::path archive = Temp.Path() / "C0.DLL";
  InfoZip(Source, archive, {"DINE.exe", "bin", "data", "readme.txt"}, kPayloadPassword);

  TZipArchive::TResult result = Extract(archive, kPayloadPassword);

  EXPECT_EQ(result.Extracted, 4);
  EXPECT_TRUE(result.Locked.empty());
  EXPECT_TRUE(result.Damaged.empty());
  EXPECT_EQ(ReadFile(Dest / "DINE.exe"), "program");
  EXPECT_EQ(ReadFile(Dest / "data/deep/table.dat"), std::string(3 * 1024 * 1024, 'x'));
  for (const char* name : {"DINE.exe", "bin/tool.sh", "data/deep/table.dat", "readme.txt"})
    EXPECT_EQ(MTimeOf(Dest / name), kStamp) << name;
  EXPECT_EQ(ModeOf(Dest / "bin/tool.sh"), 0755u);
  EXPECT_EQ(ModeOf(Dest / "readme.txt"), 0444u);
  EXPECT_NE(std::find(Started.begin(), Started.end(), (Dest / "data/deep/table.dat").string()), Started.end());
  EXPECT_EQ(Started.size(), 4u);
  // The large entry reports several steps up to 100.
  EXPECT_GT(Percents.size(), 4u);
  EXPECT_EQ(Percents.back(), 100);
  // No temporary file stays beside the targets.
  for (const auto& item : fs::recursive_directory_iterator(Dest))
    EXPECT_EQ(item.path().filename().string().find(".kitsetup-"), std::string::npos) << item.path();
}

TEST_F(TZipArchiveTest, WrongPasswordSkipsEveryEncryptedEntry) {
  fs::path archive = Temp.Path() / "C0.DLL";
  InfoZip(Source, archive, {"DINE.exe", "readme.txt"}, "wrong");

  TZipArchive::TResult result = Extract(archive, kPayloadPassword);

  EXPECT_EQ(result.Extracted, 0);
  EXPECT_EQ(result.Locked.size() + result.Damaged.size(), 2u);
  EXPECT_FALSE(fs::exists(Dest / "DINE.exe"));
  EXPECT_FALSE(fs::exists(Dest / "readme.txt"));
}

// Encrypted and plain entries side by side (libzip writes both): the plain
// one reads without the password.
TEST_F(TZipArchiveTest, EntriesWithoutTheEncryptionFlagReadWithoutPassword) {
  fs::path archive = Temp.Path() / "mixed.zip";
  LibZip(archive, {{"secret.txt", "locked", true}, {"plain.txt", "open", false}}, kPayloadPassword);

  TZipArchive::TResult withPassword = Extract(archive, kPayloadPassword);
  EXPECT_EQ(withPassword.Extracted, 2);
  EXPECT_EQ(ReadFile(Dest / "secret.txt"), "locked");
  EXPECT_EQ(ReadFile(Dest / "plain.txt"), "open");

  fs::remove_all(Dest);
  TZipArchive::TResult wrong = Extract(archive, "other");
  EXPECT_EQ(wrong.Extracted, 1);
  EXPECT_TRUE(fs::exists(Dest / "plain.txt"));
  EXPECT_FALSE(fs::exists(Dest / "secret.txt"));
}

// A damaged entry (stored, so the flipped byte reaches the CRC check; and
// deflated and encrypted, where inflate or the CRC catches it) is never
// written: the file it was to replace stays as it was, no partial copy is
// left beside it, and the other entries go on.
TEST_F(TZipArchiveTest, DamagedEntryKeepsTheInstalledFile) {
  struct {
    const char* Options;
    const char* Password;
  } cases[] = {{"-0", ""}, {"-0", "\xC7\xE0\xCB\xC9\xC3\xF7\xD4\xC2"}, {"-9", "\xC7\xE0\xCB\xC9\xC3\xF7\xD4\xC2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Options) + " encrypted=" + (*c.Password ? "yes" : "no"));
    fs::path archive = Temp.Path() / "damaged.zip";
    fs::remove(archive);
    WriteFile(Source / "victim.bin", std::string(200000, 'v') + std::string(200000, 'w'));
    InfoZip(Source, archive, {"DINE.exe", "victim.bin", "readme.txt"}, c.Password, c.Options);
    // Two bytes flipped inside victim.bin's data, past its local header and
    // the 12-byte encryption header.
    std::string bytes = ReadFile(archive);
    size_t name = bytes.find("victim.bin");
    size_t extra = static_cast<unsigned char>(bytes[name - 2]) | static_cast<unsigned char>(bytes[name - 1]) << 8;
    size_t at = name + 10 + extra + 20;
    bytes[at] ^= 0x55;
    bytes[at + 1] ^= 0x55;
    WriteFile(archive, bytes);
    fs::remove_all(Dest);
    WriteFile(Dest / "victim.bin", "old version");

    TZipArchive::TResult result = Extract(archive, c.Password);

    ASSERT_EQ(result.Damaged.size(), 1u);
    EXPECT_EQ(result.Damaged[0], "victim.bin");
    EXPECT_EQ(ReadFile(Dest / "victim.bin"), "old version");
    EXPECT_EQ(ReadFile(Dest / "DINE.exe"), "program");
    for (const auto& item : fs::directory_iterator(Dest))
      EXPECT_EQ(item.path().filename().string().find(".kitsetup-"), std::string::npos) << item.path();
    EXPECT_TRUE(fs::exists(Dest / "readme.txt"));
  }
}

TEST_F(TZipArchiveTest, ReadOnlyAndExistingTargetsAreReplaced) {
  fs::path archive = Temp.Path() / "C0.DLL";
  InfoZip(Source, archive, {"DINE.exe", "readme.txt"}, kPayloadPassword);
  WriteFile(Dest / "DINE.exe", "old program, longer than the new one");
  WriteFile(Dest / "readme.txt", "old");
  chmod((Dest / "DINE.exe").c_str(), 0444);
  chmod((Dest / "readme.txt").c_str(), 0444);

  TZipArchive::TResult result = Extract(archive, kPayloadPassword);

  EXPECT_EQ(result.Extracted, 2);
  EXPECT_EQ(ReadFile(Dest / "DINE.exe"), "program");
  EXPECT_EQ(ReadFile(Dest / "readme.txt"), "read only");
}

TEST_F(TZipArchiveTest, MasksSelectByFileNameWithoutRegardToCase) {
  fs::path archive = Temp.Path() / "sc.zip";
  LibZip(archive,
         {{"DINE.exe", "p", true},
          {"update.dat.1", "u1", true},
          {"sub/UPDATE.DAT.2", "u2", true},
          {"update.dat", "no dot after", true},
          {"old.update.dat.3", "other prefix", true}},
         kPayloadPassword);

  TZipArchive::TResult result = Extract(archive, kPayloadPassword, {"update.dat.*"});

  EXPECT_EQ(result.Extracted, 2);
  EXPECT_EQ(ReadFile(Dest / "update.dat.1"), "u1");
  EXPECT_EQ(ReadFile(Dest / "sub/UPDATE.DAT.2"), "u2");
  EXPECT_EQ(Started.size(), 2u);  // only matching entries reach the start event
  for (const char* name : {"DINE.exe", "update.dat", "old.update.dat.3"}) EXPECT_FALSE(fs::exists(Dest / name)) << name;
}

TEST_F(TZipArchiveTest, SkipFlagOfTheStartEventKeepsTheFile) {
  fs::path archive = Temp.Path() / "C0.DLL";
  LibZip(archive, {{"keep.ini", "new", true}, {"take.txt", "new", true}}, kPayloadPassword);
  WriteFile(Dest / "keep.ini", "mine");
  TZipArchive zip;
  zip.Open(archive.string());
  zip.Password = kPayloadPassword;
  zip.Destination = Dest.string() + "/";
  zip.OnStartUnZip = [](const std::string& target, bool& skip) { skip = target.ends_with("keep.ini"); };

  TZipArchive::TResult result = zip.Extract();

  EXPECT_EQ(result.Skipped, 1);
  EXPECT_EQ(ReadFile(Dest / "keep.ini"), "mine");
  EXPECT_EQ(ReadFile(Dest / "take.txt"), "new");
}

// Entry names that are absolute or climb out of the destination, with "/"
// or "\" separators, are never written; the safe ones around them are.
TEST_F(TZipArchiveTest, EntriesEscapingTheDestinationAreNeverWritten) {
  fs::path archive = Temp.Path() / "slip.zip";
  std::vector<std::string> unsafe = {"../evil", "/tmp/abs-evil", "..\\evil2", "sub/../../evil3", "sub\\..\\..\\evil4",
                                     "C:/evil5", "..", "sub/.."};
  std::vector<TEntry> entries = {{"good.txt", "g", true}, {"sub/a..b", "dots inside a name", true}};
  for (const auto& name : unsafe) entries.push_back({name, "evil", true});
  entries.push_back({"last.txt", "l", true});
  LibZip(archive, entries, kPayloadPassword);
  fs::create_directories(Dest);

  TZipArchive::TResult result = Extract(archive, kPayloadPassword);

  EXPECT_EQ(result.Unsafe, unsafe);
  ASSERT_EQ(Messages.size(), unsafe.size());
  for (size_t i = 0; i < unsafe.size(); ++i) EXPECT_NE(Messages[i].find(unsafe[i]), std::string::npos) << Messages[i];
  EXPECT_EQ(result.Extracted, 3);
  EXPECT_EQ(ReadFile(Dest / "good.txt"), "g");
  EXPECT_EQ(ReadFile(Dest / "sub/a..b"), "dots inside a name");
  EXPECT_EQ(ReadFile(Dest / "last.txt"), "l");
  for (const char* name : {"evil", "evil2", "evil3", "evil4"}) EXPECT_FALSE(fs::exists(Temp.Path() / name)) << name;
  EXPECT_FALSE(fs::exists("/tmp/abs-evil"));
  for (const auto& started : Started) EXPECT_EQ(started.find("evil"), std::string::npos) << started;
}

TEST(SafeRelativeNameTest, SeparatorsAndGbkTrailBytes) {
  struct {
    std::string Name;
    std::string Expected;
  } cases[] = {
      {"a/b.txt", "a/b.txt"},
      {"a\\b.txt", "a/b.txt"},
      {"dir/", "dir/"},
      // "." and empty parts go: the log names the file as the disk does.
      {"./a", "a"},
      {"sub/./one.txt", "sub/one.txt"},
      {"sub//two/", "sub/two/"},
      {"./", ""},
      {"./D:x", ""},
      {".", ""},
      // 0x81 0x5C is one GBK character whose trail byte is "\": not a separator.
      {"\x81\x5C.txt", "\x81\x5C.txt"},
      {"\x81\x5C\\x", "\x81\x5C/x"},
      {"..\\x", ""},
      {"a/../../x", ""},
      {"\\x", ""},
      {"D:x", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TZipArchive::SafeRelativeName(c.Name), c.Expected) << c.Name;
}

// A name must be text in the encoding it is stored in and hold no control
// character: a line break would carry the rest of the name into the install
// log as lines of their own.
TEST(SafeRelativeNameTest, NamesThatAreNotGbkTextOrHoldControlCharactersAreRefused) {
  const char* refused[] = {
      "\xE4\xB8\xAD.txt",  // "中.txt" in UTF-8: its "\xAD." pairs no GBK character
      "bad\xFF.txt",       // 0xFF starts no GBK character
      "cut\xB5",           // a lead byte with nothing after it
      "\xAA\xA1.txt",      // a pair GBK leaves unassigned
      "readme\r\nFile0=/etc/important.conf\r\nx.txt",
      "line\nbreak.txt",
      "return\r.txt",
      "tab\there.txt",
      "bell\x07.txt",
      "escape\x1B[31m.txt",
      "delete\x7F.txt",
      "dir\x01/file.txt",
  };
  for (const char* name : refused) EXPECT_EQ(TZipArchive::SafeRelativeName(name), "") << GbkToUtf8(name);
  // GBK text, "\" trail bytes and symbols included, stays as it is.
  for (const char* name : {"程序/说明.txt", "\x81\x5C.txt", "价格 5元 (#1) ~ok.txt"})
    EXPECT_EQ(TZipArchive::SafeRelativeName(name), name) << GbkToUtf8(name);
}

// A name marked UTF-8 is taken when GBK holds every character of it, as
// GBK; otherwise refused, as are bytes that are not UTF-8 and control
// characters.
TEST(SafeRelativeNameTest, NamesMarkedUtf8MustBeGbkText) {
  struct {
    std::string Name;
    std::string Expected;
  } cases[] = {
      {"\xE7\xA8\x8B\xE5\xBA\x8F/\xE8\xAF\xB4\xE6\x98\x8E.txt", "程序/说明.txt"},
      {"caf\xC3\xA9\\menu.txt", "caf\xA8\xA6/menu.txt"},
      {"\xC5\x91.txt", ""},          // ő: not in GBK
      {"\xF0\x9F\x98\x80.txt", ""},  // an emoji: not in GBK
      {"bad\xFF.txt", ""},
      {"cut\xE7\xA8", ""},
      {"line\r\nbreak.txt", ""},
      {"\xC2\x85next-line.txt", ""},  // U+0085, a control character GBK lacks
      {"\xE7\xA8\x8B/../../x", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TZipArchive::SafeRelativeName(c.Name, TZipArchive::TNameEncoding::Utf8), c.Expected) << c.Name;
}

// Entries whose names cannot be read as the design reads them are refused
// as unsafe ones are: named in the message (control characters and bytes
// that are not GBK written as "\xHH", so the message stays one line), never
// written, and the entries around them go on. An unmarked name must be GBK;
// a name marked UTF-8 must convert to GBK without loss, or two names could
// become one file.
TEST_F(TZipArchiveTest, EntryNamesThatAreNotGbkTextOrHoldControlCharactersAreRefused) {
  struct {
    std::string Name;
    bool MarkedUtf8;
    std::string Shown;
  } cases[] = {
      {"\xE4\xB8\xAD.txt", false, "\xE4\xB8\\xAD.txt"},               // "中.txt" in UTF-8, unmarked
      {"\xC5\x91-\xC3\xA9.txt", true, "\\xC5\\x91-\xA8\xA6.txt"},     // "ő-é.txt": ő is not in GBK
      {"\xC5\xB1-\xC3\xA9.txt", true, "\\xC5\\xB1-\xA8\xA6.txt"},     // "ű-é.txt": both would be "?-é.txt"
      {"bad\xFF.txt", false, "bad\\xFF.txt"},
      {"readme\r\nFile0=/etc/important.conf\r\nx.txt", false, "readme\\x0D\\x0AFile0=/etc/important.conf\\x0D\\x0Ax.txt"},
      {"tab\there.txt", false, "tab\\x09here.txt"},
      {"delete\x7F.txt", false, "delete\\x7F.txt"},
  };
  const std::string marked = "\xE8\xAF\xB4\xE6\x98\x8E.txt";  // "说明.txt" in UTF-8, which GBK holds
  std::vector<TEntry> entries = {{"good.txt", "g", true}};
  for (const auto& c : cases) entries.push_back({c.Name, "x", true});
  entries.push_back({marked, "u", true});
  entries.push_back({"last.txt", "l", true});
  fs::path archive = Temp.Path() / "names.zip";
  LibZip(archive, entries, kPayloadPassword);
  for (const auto& c : cases)
    if (!c.MarkedUtf8) UnmarkName(archive, c.Name);

  TZipArchive::TResult result = Extract(archive, kPayloadPassword);

  ASSERT_EQ(result.Unsafe.size(), std::size(cases));
  ASSERT_EQ(Messages.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(GbkToUtf8(cases[i].Shown));
    EXPECT_EQ(result.Unsafe[i], cases[i].Shown);
    EXPECT_NE(Messages[i].find(cases[i].Shown), std::string::npos) << GbkToUtf8(Messages[i]);
    EXPECT_EQ(Messages[i].find_first_of("\r\n"), std::string::npos);
  }
  EXPECT_EQ(result.Extracted, 3);
  EXPECT_EQ(ReadFile(Dest / marked), "u");
  std::vector<std::string> written;
  for (const auto& item : fs::recursive_directory_iterator(Dest)) written.push_back(item.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"good.txt", "last.txt", marked}));
}

// File names up to the file system's limit of 255 bytes extract, alone and
// in a folder: the temporary name beside them must not be longer.
TEST_F(TZipArchiveTest, FileNamesUpToTheLongestExtract) {
  const std::string names[] = {std::string(239, 'a'), std::string(250, 'b'), std::string(255, 'c'),
                               "dir/" + std::string(255, 'd'),
                               // 84 GBK characters (168 bytes) are 252 bytes on disk.
                               [] {
                                 std::string name;
                                 for (int i = 0; i < 84; ++i) name += "说";
                                 return name;
                               }()};
  std::vector<TEntry> entries;
  for (const auto& name : names) entries.push_back({name, "long " + std::to_string(name.size()), true});
  fs::path archive = Temp.Path() / "long.zip";
  LibZip(archive, entries, kPayloadPassword);
  UnmarkName(archive, names[4]);  // its GBK bytes happen to be UTF-8 too

  TZipArchive::TResult result = Extract(archive, kPayloadPassword);

  EXPECT_EQ(result.Extracted, static_cast<int>(std::size(names)));
  for (const auto& name : names) EXPECT_EQ(ReadFile(Dest / GbkToUtf8(name)), "long " + std::to_string(name.size()));
}

// A run that was killed leaves its temporary files (".<name>.kitsetup-"
// and six letters or digits, or ".kitsetup-" and six). The next run removes
// those in each folder it writes a file into, and nothing else: not names
// that only look alike, not folders, not such files in folders it does not
// write.
TEST_F(TZipArchiveTest, TemporaryFilesOfAKilledRunAreRemovedWhereTheNextRunWrites) {
  fs::path archive = Temp.Path() / "C0.DLL";
  InfoZip(Source, archive, {"DINE.exe", "bin/tool.sh"}, kPayloadPassword);
  const char* leftovers[] = {".DINE.exe.kitsetup-AbC123", ".x.kitsetup-Zz9900", ".kitsetup-q1W2e3",
                             "bin/.tool.sh.kitsetup-000000", "bin/.\xE8\xAF\xB4.kitsetup-aaaaaa"};
  const char* kept[] = {".x.kitsetup-notes", ".x.kitsetup-AbC12", ".x.kitsetup-AbC1234", "x.kitsetup-AbC123",
                        ".x.kitsetup-AbC12!", ".x.Kitsetup-AbC123", "..kitsetup-AbC123", "notes.txt",
                        "other/.x.kitsetup-AbC123", "bin/.x.kitsetup-AbC1.3"};
  for (const char* name : leftovers) WriteFile(Dest / name, "part of a file");
  for (const char* name : kept) WriteFile(Dest / name, "the user's");
  fs::create_directories(Dest / ".d.kitsetup-AbC123");
  fs::create_symlink(Dest / "notes.txt", Dest / ".l.kitsetup-AbC123");

  TZipArchive::TResult result = Extract(archive, kPayloadPassword);

  EXPECT_EQ(result.Extracted, 2);
  for (const char* name : leftovers) EXPECT_FALSE(fs::exists(Dest / name)) << name;
  for (const char* name : kept) EXPECT_EQ(ReadFile(Dest / name), "the user's") << name;
  EXPECT_TRUE(fs::is_directory(Dest / ".d.kitsetup-AbC123"));
  EXPECT_TRUE(fs::is_symlink(Dest / ".l.kitsetup-AbC123"));
}

// Names are GBK inside the program and UTF-8 on disk; an archive from the
// suite's own system stores them in GBK without marking them.
TEST_F(TZipArchiveTest, GbkEntryNamesBecomeUtf8FileNames) {
  fs::path archive = Temp.Path() / "names.zip";
  std::string gbkName = "程序/说明.txt";  // compiled to GBK
  LibZip(archive, {{gbkName, "text", true}}, kPayloadPassword);

  Extract(archive, kPayloadPassword);

  ASSERT_EQ(Started.size(), 1u);
  EXPECT_EQ(Started[0], Dest.string() + "/" + gbkName);
  EXPECT_EQ(ReadFile(Dest / GbkToUtf8(gbkName)), "text");
}

TEST_F(TZipArchiveTest, TargetThatCannotBeWrittenStopsExtraction) {
  fs::path archive = Temp.Path() / "C0.DLL";
  LibZip(archive, {{"first.txt", "1", true}, {"blocked", "2", true}, {"third.txt", "3", true}}, kPayloadPassword);
  fs::create_directories(Dest / "blocked/inside");  // a folder where the file goes

  EXPECT_THROW(Extract(archive, kPayloadPassword), std::runtime_error);
  EXPECT_EQ(ReadFile(Dest / "first.txt"), "1");
  EXPECT_FALSE(fs::exists(Dest / "third.txt"));
  EXPECT_TRUE(fs::is_directory(Dest / "blocked/inside"));
}

// Entries are read ahead on other threads, yet the handlers run on the
// calling thread in entry order: each entry's start, then its percents
// rising to 100. An entry the handler skips (while it is being read ahead)
// and a damaged one in the middle change nothing for the entries after
// them.
TEST_F(TZipArchiveTest, HandlersFollowEntryOrderWhileEntriesAreReadAhead) {
  std::vector<std::string> names;
  std::vector<std::string> contents;
  for (int i = 0; i < 16; ++i) {
    names.push_back("dir" + std::to_string(i % 3) + "/file" + std::to_string(i) + ".dat");
    std::string content;
    for (int row = 0; content.size() < static_cast<size_t>(i % 4) * 400000 + 1000; ++row)
      content += std::to_string(i) + " row " + std::to_string(row * 7919 % 10007) + "\n";
    contents.push_back(content);
    WriteFile(Source / names.back(), content);
  }
  fs::path archive = Temp.Path() / "C0.DLL";
  InfoZip(Source, archive, names, kPayloadPassword);
  // Two bytes of file9's data flipped, past its local header and the
  // 12-byte encryption header.
  std::string bytes = ReadFile(archive);
  size_t name = bytes.find(names[9]);
  size_t extra = static_cast<unsigned char>(bytes[name - 2]) | static_cast<unsigned char>(bytes[name - 1]) << 8;
  size_t at = name + names[9].size() + extra + 20;
  bytes[at] ^= 0x55;
  bytes[at + 1] ^= 0x55;
  WriteFile(archive, bytes);

  TZipArchive zip;
  zip.Open(archive.string());
  zip.Password = kPayloadPassword;
  zip.Destination = Dest.string();
  std::thread::id caller = std::this_thread::get_id();
  std::vector<std::pair<std::string, std::vector<int>>> events;  // each start and its percents
  zip.OnStartUnZip = [&](const std::string& target, bool& skip) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    events.push_back({target.substr(Dest.string().size() + 1), {}});
    skip = target.ends_with("file5.dat");
    // A slow handler while the workers read on.
    if (target.ends_with("file1.dat")) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  zip.OnFilePercentDone = [&](int percent) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    ASSERT_FALSE(events.empty());
    events.back().second.push_back(percent);
  };

  TZipArchive::TResult result = zip.Extract();

  EXPECT_EQ(result.Extracted, 14);
  EXPECT_EQ(result.Skipped, 1);
  EXPECT_EQ(result.Damaged, std::vector<std::string>{names[9]});
  ASSERT_EQ(events.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(events[i].first, names[i]);
    const std::vector<int>& percents = events[i].second;
    if (i == 5) {
      EXPECT_TRUE(percents.empty());
      EXPECT_FALSE(fs::exists(Dest / names[i]));
      continue;
    }
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end());
    if (i == 9) {
      EXPECT_FALSE(fs::exists(Dest / names[i]));
      continue;
    }
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(ReadFile(Dest / names[i]) == contents[i]);
  }
}

// An entry that cannot be read stops the extraction with the error that
// names archive and entry, raised on the calling thread although a worker
// met it; the entries before it stay extracted and none after it starts.
TEST_F(TZipArchiveTest, ReadFailureStopsExtractionAtItsEntry) {
  fs::path archive = Temp.Path() / "C0.DLL";
  LibZip(archive, {{"first.txt", "1", true}, {"odd.txt", "2", true}, {"third.txt", "3", true}}, kPayloadPassword);
  PatchHeaders(archive, "odd.txt", kMethodField, 6);  // imploded, which libzip cannot read

  try {
    Extract(archive, kPayloadPassword);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "无法读取压缩文件 " + archive.string() + " 中的 odd.txt: Compression method not supported");
  }
  EXPECT_EQ(ReadFile(Dest / "first.txt"), "1");
  EXPECT_EQ(Started, (std::vector<std::string>{(Dest / "first.txt").string(), (Dest / "odd.txt").string()}));
  EXPECT_FALSE(fs::exists(Dest / "odd.txt"));
  EXPECT_FALSE(fs::exists(Dest / "third.txt"));
}

TEST_F(TZipArchiveTest, UnzipAllToAnswersOkOrWhatStoppedIt) {
  fs::path plain = Temp.Path() / "plain.zip";
  InfoZip(Source, plain, {"DINE.exe", "bin"}, "");
  EXPECT_EQ(UnzipAllTo(plain.string(), Dest.string()), "OK");
  EXPECT_EQ(ReadFile(Dest / "DINE.exe"), "program");
  EXPECT_TRUE(fs::exists(Dest / "bin/tool.sh"));
  EXPECT_EQ(UnzipAllTo(plain.string(), Dest.string()), "OK");  // overwrites

  fs::path slip = Temp.Path() / "slip.zip";
  LibZip(slip, {{"../outside.ini", "x", false}}, "");
  EXPECT_NE(UnzipAllTo(slip.string(), Dest.string()), "OK");
  EXPECT_FALSE(fs::exists(Temp.Path() / "outside.ini"));

  std::string missing = UnzipAllTo((Temp.Path() / "missing.zip").string(), Dest.string());
  EXPECT_NE(missing, "OK");
  EXPECT_NE(missing.find("missing.zip"), std::string::npos);

  WriteFile(Temp.Path() / "notzip.zip", "this is not an archive");
  EXPECT_NE(UnzipAllTo((Temp.Path() / "notzip.zip").string(), Dest.string()), "OK");
}

}  // namespace
