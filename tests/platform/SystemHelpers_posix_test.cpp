#include "platform/SystemHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/common/TTempDir.h"

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// XDG_CONFIG_DIRS for one test.
class TScopedConfigDirs {
 public:
  explicit TScopedConfigDirs(const std::string& value) {
    if (const char* old = std::getenv("XDG_CONFIG_DIRS")) Previous = old, HadPrevious = true;
    setenv("XDG_CONFIG_DIRS", value.c_str(), 1);
  }
  ~TScopedConfigDirs() { HadPrevious ? setenv("XDG_CONFIG_DIRS", Previous.c_str(), 1) : unsetenv("XDG_CONFIG_DIRS"); }

 private:
  std::string Previous;
  bool HadPrevious = false;
};

}  // namespace

TEST(AppPathTest, NamesTheFolderOfThisProgram) {
  std::string path = AppPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(path.back(), '/');
  EXPECT_NE(path.substr(path.size() - 2), "//");
  EXPECT_TRUE(std::filesystem::is_regular_file(path + "SystemHelpers_test")) << path;
}

TEST(SetAutoRunTest, WritesAnAutostartEntryInTheFirstConfigFolder) {
  TTempDir temp;
  TScopedConfigDirs dirs(temp.Path().string() + ":/nonexistent-second");
  SetAutoRun("Hubsvc", "/opt/hub/hubsvc -silent");
  std::filesystem::path entry = temp.Path() / "autostart" / "Hubsvc.desktop";
  EXPECT_EQ(ReadFile(entry),
            "[Desktop Entry]\nType=Application\nName=Hubsvc\nExec=/opt/hub/hubsvc -silent\n");

  // Writing the entry again replaces its value, as a registry value would be.
  SetAutoRun("Hubsvc", "/srv/hub/hubsvc");
  EXPECT_EQ(ReadFile(entry), "[Desktop Entry]\nType=Application\nName=Hubsvc\nExec=/srv/hub/hubsvc\n");

  // GBK texts become UTF-8 in the file name and in the entry.
  SetAutoRun("后台服务", "/opt/后台/hubsvc");
  EXPECT_EQ(ReadFile(temp.Path() / "autostart" / std::filesystem::path(u8"后台服务.desktop")),
            reinterpret_cast<const char*>(u8"[Desktop Entry]\nType=Application\nName=后台服务\nExec=/opt/后台/hubsvc\n"));
}

TEST(SetAutoRunTest, UnsafeEntriesAndMissingFoldersWriteNothing) {
  TTempDir temp;
  {
    TScopedConfigDirs dirs(temp.Path().string() + "/missing");
    EXPECT_NO_THROW(SetAutoRun("Hubsvc", "/opt/hub/hubsvc"));
    EXPECT_FALSE(std::filesystem::exists(temp.Path() / "missing"));
  }
  std::filesystem::create_directory(temp.Path() / "cfg");
  TScopedConfigDirs dirs((temp.Path() / "cfg").string());
  struct {
    std::string name;
    std::string value;
  } cases[] = {
      {"../escape", "/bin/true"},
      {"", "/bin/true"},
      {"..", "/bin/true"},
      {"Hubsvc", "/bin/true\nExec=/bin/evil"},
      {"Hub\nsvc", "/bin/true"},
  };
  for (const auto& c : cases) SetAutoRun(c.name, c.value);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.Path())) {
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
}
