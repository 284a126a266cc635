// The wizard's rules without windows: component and product-type rules, the
// summary text, composed texts and the shortened path.
#include <gtest/gtest.h>

#include <filesystem>

#include "installer/WizardRules.h"

namespace {

// Defaults leave the back office box enabled and the monitor box disabled; ApplyBackOfficeRule
// then enables the six dependent boxes from the back office tick, while auto-run waits for the POS
// rule.
TEST(WizardRulesTest, ComponentRules) {
  TWizardChoices choices;
  EXPECT_TRUE(choices.CkInsSC.Enabled);
  EXPECT_FALSE(choices.ChkKITPRINT.Enabled);

  choices.CkInsSC.Checked = true;
  ApplyBackOfficeRule(choices);
  for (const TComponentBox* box : {&choices.ChkPADMON, &choices.ChkKITPRINT, &choices.CkInsMiSvr, &choices.ChkHC,
                                   &choices.ChkLineUp, &choices.CkWmInter})
    EXPECT_TRUE(box->Enabled);
  EXPECT_FALSE(choices.ChkAutoRun.Enabled);  // follows POS, not the back office

  // Unticking the back office disables the monitor but keeps its tick.
  choices.ChkKITPRINT.Checked = true;
  choices.CkInsSC.Checked = false;
  // Unticking the back office disables the dependants without clearing them, and SummaryText goes
  // by Checked alone, so a disabled but ticked box still adds its line.
  ApplyBackOfficeRule(choices);
  EXPECT_FALSE(choices.ChkKITPRINT.Enabled);
  EXPECT_TRUE(choices.ChkKITPRINT.Checked);
  EXPECT_NE(SummaryText(choices).find("        启用厨打监控\r\n"), std::string::npos);

  choices.CkInsPOS.Checked = true;
  ApplyPosRule(choices);
  EXPECT_TRUE(choices.ChkAutoRun.Enabled);
  choices.ChkAutoRun.Checked = true;
  choices.CkInsPOS.Checked = false;
  // Unlike the back office rule, ApplyPosRule clears the auto-run tick as well as disabling it;
  // with neither system box ticked, HasSystemSelected is false.
  ApplyPosRule(choices);
  EXPECT_FALSE(choices.ChkAutoRun.Enabled);
  EXPECT_FALSE(choices.ChkAutoRun.Checked);
  EXPECT_FALSE(HasSystemSelected(choices));
}

// MART and PLAY hide the same six boxes but clear only the PADMON and KITPRINT ticks, so HC stays
// ticked though hidden; DINE, lowercase dine and the empty type all show every box and keep ticks.
TEST(WizardRulesTest, ProductTypesHideBoxes) {
  for (const char* type : {"MART", "PLAY"}) {
    TWizardChoices choices;
    choices.ChkPADMON.Checked = choices.ChkKITPRINT.Checked = choices.ChkHC.Checked = true;
    const auto visible = ApplyProductType(type, choices);
    EXPECT_FALSE(visible.ChkPADMON || visible.ChkKITPRINT || visible.ChkHC || visible.ChkLineUp ||
                 visible.CkWmInter || visible.RFS)
        << type;
    EXPECT_FALSE(choices.ChkPADMON.Checked || choices.ChkKITPRINT.Checked) << type;
    EXPECT_TRUE(choices.ChkHC.Checked) << type;  // hidden only
  }
  for (const char* type : {"DINE", "dine", ""}) {
    TWizardChoices choices;
    choices.ChkPADMON.Checked = true;
    const auto visible = ApplyProductType(type, choices);
    EXPECT_TRUE(visible.ChkPADMON && visible.ChkKITPRINT && visible.ChkHC && visible.ChkLineUp && visible.CkWmInter &&
                visible.RFS)
        << type;
    EXPECT_TRUE(choices.ChkPADMON.Checked);
  }
}

TEST(WizardRulesTest, SummaryText) {
  TWizardChoices choices;
  choices.InstallFolder = "/opt/餐饮V3";
  EXPECT_EQ(SummaryText(choices),
            "目标位置:\r\n        /opt/餐饮V3\r\n        网络版\r\n\r\n安装程序:\r\n\r\n服务器地址:\r\n"
            "        数据库服务器:127.0.0.1\r\n        数据库端口号:1433\r\n\r\n");

  choices.Edition = TWizardChoices::RSC;
  choices.ServerIP = "hq";
  for (TComponentBox* box : {&choices.CkInsSC, &choices.CkInsPOS, &choices.ChkAutoRun, &choices.CkInsMiSvr,
                             &choices.ChkHC, &choices.ChkPADMON, &choices.ChkLineUp, &choices.ChkKITPRINT,
                             &choices.CkWmInter})
    box->Checked = true;
  // Nine ticked boxes yield five program lines, so some ticked boxes add nothing to the summary;
  // ServerIP replaces the default address.
  EXPECT_EQ(SummaryText(choices),
            "目标位置:\r\n        /opt/餐饮V3\r\n        分布式版（分部）\r\n\r\n安装程序:\r\n        后台管理系统\r\n"
            "        前台收银系统\r\n        无线点菜宝\r\n        启用厨打监控\r\n        系统启动时自动运行前台POS\r\n\r\n"
            "服务器地址:\r\n        数据库服务器:hq\r\n        数据库端口号:1433\r\n\r\n");

  // Each edition is paired with its summary line and the two-letter code EditionCode returns, and
  // the code labels any failing case.
  const struct {
    TWizardChoices::TEdition edition;
    const char* line;
    const char* code;
  } editions[] = {{TWizardChoices::RNT, "        网络版\r\n", "NT"},
                  {TWizardChoices::RHQ, "        分布式版（总部）\r\n", "HQ"},
                  {TWizardChoices::RSC, "        分布式版（分部）\r\n", "SC"},
                  {TWizardChoices::RFS, "        美食广场版\r\n", "FS"}};
  for (const auto& e : editions) {
    choices.Edition = e.edition;
    EXPECT_NE(SummaryText(choices).find(e.line), std::string::npos) << e.code;
    EXPECT_STREQ(EditionCode(e.edition), e.code);
  }
}

TEST(WizardRulesTest, ComposedTexts) {
  TPackageInfo info;
  info.fAppName = "餐饮";
  info.fAppDirName = "餐饮V3";
  // fAppName fills the welcome, finish and run texts, fAppDirName the folder text;
  // DefaultInstallFolder puts fAppDirName under /opt.
  const auto texts = ComposeWizardTexts(info);
  EXPECT_EQ(texts.Welcome1, "欢迎使用 餐饮 安装程序");
  EXPECT_EQ(texts.SelectInstallFolder3, "安装程序将安装 餐饮V3 到下面文件夹");
  EXPECT_EQ(texts.FinishInstallMsg2,
            "安装程序已经成功地将 餐饮 软件安装到\r\n\r\n您的电脑中,您可以通过按程序的图标来启动执行应用\r\n\r\n程序\r\n\r\n"
            "按下 \"完成\" 以结束安装");
  EXPECT_EQ(texts.RunIt, "运行 餐饮");
  EXPECT_EQ(DefaultInstallFolder(info), "/opt/餐饮V3");
}

TEST(WizardRulesTest, ShortenPathForDisplay) {
  const std::string head = "/opt/" + std::string(40, 'a') + "/";  // 46 bytes
  const std::string seventy = head + std::string(10, 'b') + "/" + std::string(13, 'c');
  ASSERT_EQ(seventy.size(), 70u);
  // The limit is 70 bytes: a path of exactly 70 is returned unchanged.
  EXPECT_EQ(ShortenPathForDisplay(seventy), seventy);

  const std::string seventyOne = head + std::string(10, 'b') + "/" + std::string(14, 'c');
  const std::string tail = "/" + std::string(10, 'b') + "/" + std::string(14, 'c');
  // At 71 bytes the tail is the last two components with their leading slash, 26 bytes, so the
  // head keeps 67 - 26 = 41 bytes and 41 + 3 + 26 = 70.
  EXPECT_EQ(ShortenPathForDisplay(seventyOne), seventyOne.substr(0, 67 - tail.size()) + "..." + tail);
  EXPECT_EQ(ShortenPathForDisplay(seventyOne).size(), 70u);

  // A last component longer than the limit: the tail stops at 64 bytes.
  const std::string longName = "/opt/" + std::string(100, 'x');
  // The 105-byte path keeps only its last 64 bytes as the tail, leaving a 3-byte head: 3 + 3 + 64
  // = 70.
  EXPECT_EQ(ShortenPathForDisplay(longName), "/op..." + longName.substr(longName.size() - 64));

  // GBK names: 70 bytes still, and no character is cut in half.
  const std::string chinese = "/opt/" + [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "餐";
    return s;
  }() + "/" + "程序/" + "前台收银.exe";
  const std::string shown = ShortenPathForDisplay(chinese);
  EXPECT_EQ(shown.size(), 70u);
  EXPECT_EQ(shown.substr(shown.size() - 18), "/程序/前台收银.exe");
  const auto dots = shown.find("...");
  ASSERT_NE(dots, std::string::npos);
  size_t i = 0;
  while (i < dots) i += static_cast<unsigned char>(shown[i]) >= 0x81 ? 2 : 1;
  EXPECT_EQ(i, dots);  // the head ends on a character boundary
}

}  // namespace

namespace {

// The one install folder: trimmed once, made absolute against the current
// folder once; blank is no folder (message M1).
TEST(WizardRulesTest, InstallFolderOf) {
  // Trimming covers tabs, CR and LF as well as spaces, and a relative text is resolved with its .
  // and .. components folded away; the expected values are built from the same current path.
  const std::string current = std::filesystem::current_path().string();
  const struct {
    std::string Text;
    std::string Expected;
  } cases[] = {
      {"/opt/hq ", "/opt/hq"},
      {"\t /opt/餐饮 \r\n", "/opt/餐饮"},
      {"   ", ""},
      {"", ""},
      {"hq", current + "/hq"},
      {" ./apps/../hq ", current + "/hq"},
  };
  for (const auto& c : cases) EXPECT_EQ(InstallFolderOf(c.Text), c.Expected) << c.Text;
}

}  // namespace
