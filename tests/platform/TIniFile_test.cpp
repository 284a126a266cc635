#include "platform/TIniFile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/common/TTempDir.h"

// Section and key names in GBK, among them characters whose second byte is
// that of ']' (0x5D) or '[' (0x5B): each is written and read back as itself.
TEST(IniFile, GbkSectionNamesWithBracketBytesReadBack) {
  TTempDir folder;
  const std::string path = (folder.Path() / "names.ini").string();
  const std::string sections[] = {"\x81\x5D", "门店\x81\x5D设置", "\x81\x5B", "Plain"};
  {
    TIniFile ini(path);
    for (const auto& section : sections) ini.WriteString(section, "名称", "值" + section);
  }
  TIniFile ini(path);
  for (const auto& section : sections) EXPECT_EQ(ini.ReadString(section, "名称", "missing"), "值" + section) << section;
  EXPECT_EQ(ini.ReadString("\x81", "名称", "missing"), "missing");
}
