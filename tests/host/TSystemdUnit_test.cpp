#include "host/TSystemdUnit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Expected texts are UTF-8, as systemd reads them; plain literals here
// compile to GBK.
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

}  // namespace

TEST(SystemdUnit, TextIsANotifyServiceOfTheProgramItself) {
  EXPECT_EQ(TSystemdUnit::Text("/opt/pos/hubsvc"),
            Utf8(u8"[Unit]\n"
                 u8"Description=收银系统服务程序：为各门店提供总部后台远程数据服务\n"
                 u8"\n"
                 u8"[Service]\n"
                 u8"Type=notify\n"
                 u8"ExecStart=\"/opt/pos/hubsvc\"\n"
                 u8"Restart=on-failure\n"
                 u8"SyslogIdentifier=NJHubsvc\n"
                 u8"\n"
                 u8"[Install]\n"
                 u8"WantedBy=multi-user.target\n"));
}

TEST(SystemdUnit, ProgramPathReachesExecStartAsOneWordUnexpanded) {
  struct {
    std::string program;
    std::string execStart;
  } cases[] = {
      {"/opt/pos app/hubsvc", "ExecStart=\"/opt/pos app/hubsvc\"\n"},
      {"/opt/100%/hub$HOME", "ExecStart=\"/opt/100%%/hub$$HOME\"\n"},
      {"/opt/a\"b\\c/hubsvc", "ExecStart=\"/opt/a\\\"b\\\\c/hubsvc\"\n"},
      {"/opt/x\nExecStartPre=/bin/rm", "ExecStart=\"/opt/x\\nExecStartPre=/bin/rm\"\n"},
      {Utf8(u8"/opt/收银/hubsvc"), Utf8(u8"ExecStart=\"/opt/收银/hubsvc\"\n")},
  };
  for (const auto& c : cases) {
    const std::string text = TSystemdUnit::Text(c.program);
    EXPECT_NE(text.find("\n" + c.execStart), std::string::npos) << c.program << "\n" << text;
  }
}
