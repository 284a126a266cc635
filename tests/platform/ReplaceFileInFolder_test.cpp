#include "platform/ReplaceFileInFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ReadRegularFile.h"
#include "tests/common/TTempDir.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class ReplaceFileInFolderTest : public ::testing::Test {
 protected:
  ReplaceFileInFolderTest() : Folder(Temp.Path() / "folder"), Victim(Temp.Path() / "victim") {
    fs::create_directory(Folder);
    WriteFile(Victim, "victim");
  }

  // The names in the folder, "." ones included.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TTempDir Temp;
  fs::path Folder;
  fs::path Victim;
};

// A file in the place, or nothing, gives way to the new bytes, which are
// read back whole; rewriting in place changes the bytes of the file itself.
TEST_F(ReplaceFileInFolderTest, NewBytesTakeTheNameWholeAndReadBack) {
  const fs::path name = Folder / "hubsvc.ini";
  for (const char* bytes : {"first", "second, longer than the first", "third"}) {
    ASSERT_TRUE(ReplaceFileInFolder(Folder.string(), "hubsvc.ini", bytes, 0644)) << bytes;
    EXPECT_EQ(ReadFile(name), bytes);
    EXPECT_EQ(ReadRegularFile(name.string()), bytes);
  }
  ASSERT_TRUE(RewriteFileInPlace(name.string(), "in place", std::nullopt));
  EXPECT_EQ(ReadRegularFile(name.string()), "in place");
  EXPECT_EQ(Names(), std::vector<std::string>{"hubsvc.ini"});
  // No regular file: a folder, or nothing.
  EXPECT_FALSE(ReadRegularFile(Folder.string()));
  EXPECT_FALSE(ReadRegularFile((Folder / "none").string()));
  EXPECT_FALSE(RewriteFileInPlace((Folder / "none").string(), "x", std::nullopt));
}

TEST_F(ReplaceFileInFolderTest, RefusalsLeaveNothingBehind) {
  // A name that is no single entry, a missing folder, a name that is a
  // folder: false, and the folder as it was.
  fs::create_directory(Folder / "sub");
  EXPECT_FALSE(ReplaceFileInFolder(Folder.string(), "../victim", "new", 0644));
  EXPECT_FALSE(ReplaceFileInFolder(Folder.string(), "", "new", 0644));
  EXPECT_FALSE(ReplaceFileInFolder(Folder.string(), "..", "new", 0644));
  EXPECT_FALSE(ReplaceFileInFolder((Folder / "none").string(), "x", "new", 0644));
  EXPECT_FALSE(ReplaceFileInFolder(Folder.string(), "sub", "new", 0644));
  EXPECT_EQ(ReadFile(Victim), "victim");
  EXPECT_EQ(Names(), std::vector<std::string>{"sub"});
}

}  // namespace
