#include "platform/GbkText.h"

#include <gtest/gtest.h>

// The build compiles narrow literals to GBK: every text the programs send or
// store depends on it.
TEST(GbkText, ChineseLiteralIsGbkBytes) {
  const std::string text = "未启用";
  EXPECT_EQ(text, std::string("\xCE\xB4\xC6\xF4\xD3\xC3"));
}

TEST(GbkText, ConvertsBothWaysAtTheEdges) {
  const std::string gbk = "远程服务成功启动,端口:5482";
  const std::string utf8 = GbkToUtf8(gbk);
  EXPECT_EQ(utf8, std::string(u8"远程服务成功启动,端口:5482", u8"远程服务成功启动,端口:5482" + sizeof(u8"远程服务成功启动,端口:5482") - 1));
  EXPECT_EQ(Utf8ToGbk(utf8), gbk);
}

TEST(GbkText, BrokenBytesShowAsQuestionMarks) {
  EXPECT_EQ(GbkToUtf8(std::string("a\xFF") + "b"), "a?b");
  EXPECT_EQ(GbkToUtf8("\xCE"), "?");
}
