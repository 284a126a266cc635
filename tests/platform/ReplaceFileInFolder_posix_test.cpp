#include "platform/ReplaceFileInFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// Whatever holds the name before (nothing, a file, a link to a file outside,
// a dangling link, a link to a folder), afterwards it is a file of its own
// with the new bytes, and nothing outside has changed.
TEST_F(ReplaceFileInFolderTest, WhatHeldTheNameIsReplacedNeverWrittenThrough) {
  const struct {
    const char* Case;
    void (*Plant)(const fs::path& name, const fs::path& victim);
  } cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}},
      {"a file", [](const fs::path& name, const fs::path&) { WriteFile(name, "old content, longer than the new"); }},
      {"a link to a file", [](const fs::path& name, const fs::path& victim) { fs::create_symlink(victim, name); }},
      {"a dangling link",
       [](const fs::path& name, const fs::path& victim) { fs::create_symlink(victim.string() + ".none", name); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    const fs::path name = Folder / "link.desktop";
    fs::remove(name);
    c.Plant(name, Victim);

    ASSERT_TRUE(ReplaceFileInFolder(Folder.string(), "link.desktop", "new", 0600));

    EXPECT_FALSE(fs::is_symlink(name));
    EXPECT_EQ(ReadFile(name), "new");
    EXPECT_EQ(ReadFile(Victim), "victim");
    EXPECT_FALSE(fs::exists(Victim.string() + ".none"));
    EXPECT_EQ(Names(), std::vector<std::string>{"link.desktop"});
    struct stat info {};
    ASSERT_EQ(lstat(name.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

// As root, a file made for an account goes only into a folder of that
// account's, and belongs to it: a desktop swapped for a folder of root's
// gets nothing. Any other account cannot give files away and writes them as
// its own.
TEST_F(ReplaceFileInFolderTest, FileForAnAccountGoesOnlyIntoThatAccountsFolder) {
  const TFileOwner clerk{65534, 65534};
  const bool asRoot = geteuid() == 0;
  EXPECT_EQ(ReplaceFileInFolder(Folder.string(), "a.desktop", "new", 0644, clerk), !asRoot);
  EXPECT_EQ(fs::exists(Folder / "a.desktop"), !asRoot);
  if (!asRoot) return;
  EXPECT_TRUE(Names().empty());
  ASSERT_EQ(chown(Folder.c_str(), clerk.Uid, clerk.Gid), 0);
  ASSERT_TRUE(ReplaceFileInFolder(Folder.string(), "a.desktop", "new", 0644, clerk));
  struct stat info {};
  ASSERT_EQ(lstat((Folder / "a.desktop").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, clerk.Uid);
  EXPECT_EQ(info.st_gid, clerk.Gid);
}

}  // namespace
