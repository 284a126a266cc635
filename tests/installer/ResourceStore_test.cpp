// The resource archive as kitpack builds it and kitsetup reads it, and the
// step-wise writing of a resource.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "ZipTestArchives.h"
#include "installer/CopyInstallFiles.h"
#include "installer/TProgressResourceStream.h"
#include "installer/TResourceStore.h"
#include "installer/TResourceWriter.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TTempDir.h"

namespace fs = std::filesystem;

namespace {

// Opens the stream in binary mode so the bytes are written exactly as given, with no newline
// translation, and replaces anything already at the path.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // Builds a deterministic byte sequence of any length from the index alone, so a later call with
  // the same size gives identical bytes to compare against, for example Pattern(3000) after a
  // refused pack.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

int RunKitpack(const std::vector<std::string>& args, const fs::path& folder) {
  std::vector<std::string> all{KITPACK_PATH};
  all.insert(all.end(), args.begin(), args.end());
  return WaitFor(Spawn(all, "/dev/null", folder / "pack.out", folder / "pack.err"), std::chrono::seconds(60));
}

// The description names FileCount=2, so only C0 and C1 of the archives are packed. C3 is skipped
// because it does not continue the numbered run. UISETUPRES is packed as raw data beside them.
TEST(ResourceStoreTest, KitpackRoundTripKeepsTheProgramRunnable) {
  TTempDir temp;
  const fs::path package = temp.Path() / "package";
  fs::create_directory(package);
  const std::string description =
      "[BaseInfo]\r\nfAppName=Test\r\n[InstallFiles]\r\nFileCount=2\r\n[FileDest]\r\nC0=ApplicationDir\r\n"
      "C1=SystemDir\r\n";
  WriteBytes(package / "CEND", description);
  ziptest::WriteFile(temp.Path() / "c0" / "a.bin", Pattern(70000));
  ziptest::WriteFile(temp.Path() / "c1" / "empty.txt", "");
  ziptest::WritePayloadResource(temp.Path() / "c0", package / "C0", kPayloadPassword);
  ziptest::WritePayloadResource(temp.Path() / "c1", package / "C1", kPayloadPassword);
  // The C0 bytes are kept so the repack further down can show that C0 was replaced rather than
  // kept.
  const std::string c0 = ReadFile(package / "C0");
  WriteBytes(package / "C3", "not packed: C2 is missing");
  WriteBytes(package / "UISETUPRES", "branding");
  const fs::path installer = temp.Path() / "setup";
  ASSERT_EQ(RunKitpack({package.string(), installer.string()}, temp.Path()), 0) << ReadFile(temp.Path() / "pack.err");

  const TResourceStore store(installer.string());
  // Four entries: the description, C0, C1 and UISETUPRES. C3 does not appear.
  ASSERT_EQ(store.Entries().size(), 4u);
  // The lower-case name and type still find the description packed from the CEND file.
  EXPECT_EQ(store.ReadAll(*store.Find("cend", "ini")), description);
  EXPECT_EQ(store.ReadAll(*store.Find("C0", "C0")), c0);
  EXPECT_EQ(store.ReadAll(*store.Find("C1", "C1")), ReadFile(package / "C1"));
  EXPECT_FALSE(store.Find("C3", "C3"));
  EXPECT_FALSE(store.Find("C0", "INI"));  // the type is part of the key
  EXPECT_EQ(store.ReadAll(*store.Find("UISETUPRES", kRcData)), "branding");
  // The packed installer must keep its owner execute bit, since it is started as a program further
  // down.
  EXPECT_EQ(fs::status(installer).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

  // Packing the packed installer again replaces its resources.
  const fs::path again = temp.Path() / "again";
  // A new, much smaller C0 archive replaces the old one in the package folder before repacking.
  ziptest::WriteFile(temp.Path() / "short" / "b.txt", "short");
  ziptest::WritePayloadResource(temp.Path() / "short", package / "C0", kPayloadPassword);
  // The first installer serves as the stub here. An equal ProgramSize then shows that its old
  // resources were stripped and not carried along as program bytes.
  ASSERT_EQ(RunKitpack({package.string(), again.string(), "--stub", installer.string()}, temp.Path()), 0);
  const TResourceStore second(again.string());
  EXPECT_EQ(second.ProgramSize(), store.ProgramSize());
  EXPECT_EQ(second.ReadAll(*second.Find("C0", "C0")), ReadFile(package / "C0"));
  EXPECT_NE(second.ReadAll(*second.Find("C0", "C0")), c0);

  // Still a program: without arguments it explains itself and exits 2.
  EXPECT_EQ(WaitFor(Spawn({again.string()}, "/dev/null", temp.Path() / "o", temp.Path() / "e"), std::chrono::seconds(30)), 2);
  // Running the repacked installer with no arguments prints usage mentioning --silent on stderr,
  // so the stub still runs after two packs.
  EXPECT_NE(ReadFile(temp.Path() / "e").find("--silent"), std::string::npos);
}

// The packer refuses (exit 2), before writing anything, a package whose
// description does not fit its archives and an OUTPUT that is one of its own
// inputs (writing it would truncate the input first).
TEST(ResourceStoreTest, KitpackRefusesWhatWouldMakeABrokenInstaller) {
  // Each case below must leave every input byte-for-byte as it was and must never create setup.
  TTempDir temp;
  const fs::path package = temp.Path() / "package";
  fs::create_directory(package);
  WriteBytes(package / "C0", Pattern(3000));
  WriteBytes(package / "C1", Pattern(2000));
  const fs::path stub = temp.Path() / "stub";
  WriteBytes(stub, "#!/bin/sh\nexit 0\n");
  // Naming this link as OUTPUT must be recognised as C1 itself, so the input check follows links
  // rather than comparing path text.
  fs::create_symlink(package / "C1", temp.Path() / "link-to-C1");
  const std::string fits = "[InstallFiles]\r\nFileCount=2\r\n[FileDest]\r\nC0=ApplicationDir\r\nC1=WindowsDir\r\n";
  // The first four cases name an input as OUTPUT. The rest break the description: a FileCount
  // above the archives present, a missing count (reported as FileCount=0), a non-numeric count,
  // and a C1 destination written in a different case.
  const struct {
    std::string description;
    fs::path output;
    const char* message;
  } cases[] = {
      {fits, stub, "is the input"},
      {fits, package / "C0", "is the input"},
      {fits, package / "CEND", "is the input"},
      {fits, temp.Path() / "link-to-C1", "is the input"},
      {"[InstallFiles]\r\nFileCount=3\r\n[FileDest]\r\nC0=ApplicationDir\r\nC1=ApplicationDir\r\n"
       "C2=ApplicationDir\r\n",
       temp.Path() / "setup", "FileCount=3"},
      {"[FileDest]\r\nC0=ApplicationDir\r\nC1=ApplicationDir\r\n", temp.Path() / "setup", "FileCount=0"},
      {"[InstallFiles]\r\nFileCount=two\r\n", temp.Path() / "setup", "FileCount=two"},
      {"[InstallFiles]\r\nFileCount=2\r\n[FileDest]\r\nC0=ApplicationDir\r\nC1=applicationdir\r\n",
       temp.Path() / "setup", "C1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output.string() + " " + c.message);
    // The description is rewritten for every case because each case brings its own.
    WriteBytes(package / "CEND", c.description);
    const std::string stubBefore = ReadFile(stub);
    // Every refusal must end with exit code 2, and pack.err must carry the case's message.
    EXPECT_EQ(RunKitpack({package.string(), c.output.string(), "--stub", stub.string()}, temp.Path()), 2);
    EXPECT_NE(ReadFile(temp.Path() / "pack.err").find(c.message), std::string::npos) << ReadFile(temp.Path() / "pack.err");
    EXPECT_EQ(ReadFile(stub), stubBefore);
    EXPECT_EQ(ReadFile(package / "C0"), Pattern(3000));
    EXPECT_EQ(ReadFile(package / "C1"), Pattern(2000));
    EXPECT_EQ(ReadFile(package / "CEND"), c.description);
    // setup is never created, even in the cases where it is the requested output.
    EXPECT_FALSE(fs::exists(temp.Path() / "setup"));
  }
}

// A good two-entry installer is built first, then damaged one way at a time. Each damaged copy
// must open with no entries at all rather than failing.
TEST(ResourceStoreTest, DamagedArchivesHaveNoResources) {
  TTempDir temp;
  TResourceWriter writer;
  writer.AddBytes("CEND", "INI", "[BaseInfo]\r\n");
  writer.AddBytes("C0", "C0", Pattern(1000));
  WriteBytes(temp.Path() / "stub", "#!/bin/sh\nexit 0\n");
  const fs::path good = temp.Path() / "good";
  writer.WriteInstaller((temp.Path() / "stub").string(), good.string());
  const std::string bytes = ReadFile(good);
  ASSERT_EQ(TResourceStore(good.string()).Entries().size(), 2u);

  // Writes the given bytes to "bad" and opens a store on it.
  auto store = [&](const std::string& content) {
    WriteBytes(temp.Path() / "bad", content);
    return TResourceStore((temp.Path() / "bad").string());
  };
  // Copies the good installer and overwrites one byte counted from the end. fromEnd 1 is the last
  // byte.
  auto patched = [&](size_t fromEnd, unsigned char value) {
    std::string copy = bytes;
    copy[copy.size() - fromEnd] = static_cast<char>(value);
    return copy;
  };
  const struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"empty file", ""},
      {"shorter than a trailer", "KITRES01"},
      {"no trailer", "#!/bin/sh\nexit 0\n" + Pattern(5000)},
      {"truncated", bytes.substr(0, bytes.size() - 1)},
      {"wrong magic", patched(1, '2')},
      {"directory offset far beyond the file", patched(17, 0x7F)},
      {"directory size off by one", patched(16, static_cast<unsigned char>(bytes[bytes.size() - 16] + 1))},
      {"archive start beyond the directory", patched(25, 0x7F)},
      {"only the trailer", bytes.substr(bytes.size() - 32)},
  };
  // Every case yields an empty entry list; none of them throws.
  for (const auto& c : cases) EXPECT_TRUE(store(c.content).Entries().empty()) << c.what;

  // An entry whose size runs into the directory.
  const auto entry = TResourceStore(good.string()).Find("C0", "C0");
  std::string oversized = bytes;
  // Takes the in-memory bytes of C0's 1000-byte size and searches for their last occurrence.
  // Setting the second byte to 0x40 makes the size far larger than the payload; on a little-endian
  // host 0x03E8 becomes 0x40E8, which is 16616.
  const std::string sizeBytes(reinterpret_cast<const char*>(&entry->Size), 8);
  const auto at = oversized.rfind(sizeBytes);
  ASSERT_NE(at, std::string::npos);
  oversized[at + 1] = static_cast<char>(0x40);
  EXPECT_TRUE(store(oversized).Entries().empty());

  // A file that does not exist gives an empty store, not an exception.
  EXPECT_TRUE(TResourceStore((temp.Path() / "missing").string()).Entries().empty());
  // Saving a resource the store lacks throws, and creates no target file.
  EXPECT_THROW(SaveResourceToFile(TResourceStore(good.string()), "C1", "C1", (temp.Path() / "x").string()),
               std::runtime_error);
  EXPECT_FALSE(fs::exists(temp.Path() / "x"));
}

// An installer cut short or with bytes appended is told from an unpacked
// kitsetup (no resources either, but whole), and from a file that is no
// program at all.
TEST(ResourceStoreTest, DamagedInstallerFilesAreToldFromUnpackedOnes) {
  TTempDir temp;
  TResourceWriter writer;
  writer.AddBytes("CEND", "INI", "[BaseInfo]\r\nfAppName=Test\r\n");
  writer.AddBytes("C0", "C0", Pattern(50000));
  const fs::path installer = temp.Path() / "setup";
  // The real kitsetup binary is the stub here, so that the "unpacked" case has the exact program
  // bytes to compare against.
  writer.WriteInstaller(KITSETUP_PATH, installer.string());
  const std::string whole = ReadFile(installer);
  const std::string program = ReadFile(KITSETUP_PATH);
  // Only a file that is cut short, or has bytes appended, counts as damaged. The whole packed
  // installer, the bare program and plain text do not.
  const struct {
    const char* name;
    std::string bytes;
    bool damaged;
  } cases[] = {
      {"packed", whole, false},
      {"unpacked kitsetup", program, false},
      {"not a program", "plain text, no archive", false},
      {"last byte missing", whole.substr(0, whole.size() - 1), true},
      {"cut inside the payload", whole.substr(0, program.size() + 1000), true},
      {"only a byte past the program", whole.substr(0, program.size() + 1), true},
      {"cut inside the program", program.substr(0, program.size() / 2), true},
      {"bytes appended", whole + "appended", true},
      {"program with bytes appended", program + "appended", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(temp.Path() / "file", c.bytes);
    const TResourceStore store((temp.Path() / "file").string());
    EXPECT_EQ(store.Damaged(), c.damaged);
    // Only the intact packed installer has entries. Every other case, damaged or not, has none.
    EXPECT_EQ(store.Entries().empty(), c.name != std::string("packed"));
  }
}

TEST(ResourceStoreTest, WritesProgressivelyInChunks) {
  TTempDir temp;
  TResourceWriter writer;
  writer.AddBytes("C0", "C0", Pattern(4999));
  writer.AddBytes("C1", "C1", Pattern(10000));
  // C2 is empty, and it is checked separately at the end of the test.
  writer.AddBytes("C2", "C2", "");
  writer.AddBytes("C3", "C3", Pattern(5050));
  writer.AddBytes("C4", "C4", Pattern(1));
  writer.AddBytes("C5", "C5", Pattern(49));
  WriteBytes(temp.Path() / "stub", "stub");
  const fs::path installer = temp.Path() / "setup";
  writer.WriteInstaller((temp.Path() / "stub").string(), installer.string());
  const TResourceStore store(installer.string());

  const struct {
    const char* name;
    size_t steps;
    float firstFraction;
  } cases[] = {
      {"C0", 100, 50.0f / 4999},   // 99 chunks of 50, then the last 49 bytes
      {"C1", 100, 0.01f},          // 100 chunks of 100
      {"C3", 101, 50.0f / 5050},   // just above the limit: 101 chunks of 50
      {"C4", 1, 1.0f},             // smaller than one chunk: one step
      {"C5", 1, 1.0f},
  };
  for (const auto& c : cases) {
    TProgressResourceStream stream(store, c.name, c.name);
    std::vector<float> fractions;
    // Collects every fraction the stream reports, in order.
    stream.SetProgressHandler([&](float f) { fractions.push_back(f); });
    const fs::path target = temp.Path() / c.name;
    stream.WriteProgressively(target.string());
    EXPECT_EQ(fractions.size(), c.steps) << c.name;
    // The first report is one chunk divided by the resource size, and the last is exactly 1.
    EXPECT_FLOAT_EQ(fractions.front(), c.firstFraction) << c.name;
    EXPECT_FLOAT_EQ(fractions.back(), 1.0f) << c.name;
    EXPECT_EQ(ReadFile(target), store.ReadAll(*store.Find(c.name, c.name))) << c.name;
  }

  TProgressResourceStream empty(store, "C2", "C2");
  int calls = 0;
  empty.SetProgressHandler([&](float) { ++calls; });
  empty.WriteProgressively((temp.Path() / "C2").string());
  // An empty resource writes no file and reports no progress at all.
  EXPECT_FALSE(fs::exists(temp.Path() / "C2"));
  EXPECT_EQ(calls, 0);

  // An archive is always written as a new file: anything already in its
  // place (here a device) is refused, never written through.
  TProgressResourceStream full(store, "C1", "C1");
  // A handler is set even though the write is expected to fail before finishing.
  full.SetProgressHandler([](float) {});
  // An existing path, here the /dev/full device, is refused with an exception instead of being
  // written through.
  EXPECT_THROW(full.WriteProgressively("/dev/full"), std::runtime_error);

  // Naming a resource the store lacks fails at construction, before any write.
  EXPECT_THROW(TProgressResourceStream(store, "C9", "C9"), std::runtime_error);
}

}  // namespace
