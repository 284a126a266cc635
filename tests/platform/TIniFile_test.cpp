#include "platform/TIniFile.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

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

// Text read elsewhere (a file checked before it is read) reads as a file
// does, and cannot be saved anywhere.
TEST(IniFile, FromTextReadsAsTheFileWouldAndRefusesSaves) {
  TIniFile ini = TIniFile::FromText("[Main]\r\nPort=5482\r\n\r\n[\xC3\xC5\xB5\xEA]\nName= a b \r\n");
  EXPECT_EQ(ini.ReadString("main", "PORT", ""), "5482");
  EXPECT_EQ(ini.ReadString("门店", "Name", ""), " a b ");
  EXPECT_EQ(ini.ReadString("Main", "Name", "none"), "none");
  EXPECT_THROW(ini.WriteString("Main", "Port", "1"), std::runtime_error);
  EXPECT_EQ(ini.ReadString("Main", "Port", ""), "5482");
}
