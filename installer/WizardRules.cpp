#include "installer/WizardRules.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/GbkText.h"
#include "platform/TextHelpers.h"

const char* EditionCode(TWizardChoices::TEdition edition) {
  switch (edition) {
    case TWizardChoices::RHQ: return "HQ";
    case TWizardChoices::RSC: return "SC";
    case TWizardChoices::RFS: return "FS";
    case TWizardChoices::RNT: break;
  }
  return "NT";
}

const char* const kFolderMissingMessage = "您必须输入完整的路径名称及驱动器;\n\r\n\r例如: C:\\APP";
const char* const kNoSystemMessage = "没有选择任何系统，无法安装。";

TWizardTexts ComposeWizardTexts(const TPackageInfo& info) {
  const std::string crlf2 = "\r\n\r\n";
  const std::string& name = info.fAppName;
  TWizardTexts texts;
  texts.Welcome1 = "欢迎使用 " + name + " 安装程序";
  texts.Welcome2 = "  本程序将把 " + name + " 软件安装到您的电脑" + crlf2 + "中我们强烈建议您在安装的过程中停止执行其它的应用" +
                   crlf2 + "程序以避免安装程序互相干扰." + crlf2 + "按 \"下一步\" 继续安装或者按 \"取消\" 结束安装程序.";
  texts.SelectInstallFolder2 = "您想要把 " + name + " 安装到哪里？";
  texts.SelectInstallFolder3 = "安装程序将安装 " + info.fAppDirName + " 到下面文件夹";
  texts.PreInstallMsg2 = "安装程序已经准备开始安装 " + name + " 到您的电脑中.";
  texts.InstallingMsg = "请稍候...安装程序正在将 " + name + " 安装到您的电脑中.";
  texts.FinishInstallMsg1 = "正在完成 " + name + " 的安装";
  texts.FinishInstallMsg2 = "安装程序已经成功地将 " + name + " 软件安装到" + crlf2 + "您的电脑中,您可以通过按程序的图标来启动执行应用" +
                            crlf2 + "程序" + crlf2 + "按下 \"完成\" 以结束安装";
  texts.RunIt = "运行 " + name;
  return texts;
}

std::string DefaultInstallFolder(const TPackageInfo& info) { return kDefaultInstallRoot + info.fAppDirName; }

std::string InstallFolderOf(const std::string& text) {
  const std::string folder = Trim(text);
  if (folder.empty() || folder.front() == '/') return folder;
  // A relative folder would mean something else to every program that
  // later reads it from install.dl, the uninstall entry or a link.
  std::error_code failed;
  const std::filesystem::path current = std::filesystem::current_path(failed);
  if (failed) return folder;
  return Utf8ToGbk((current / GbkToUtf8(folder)).lexically_normal().string());
}

namespace {

// Start of every character of a GBK text: a byte 0x81..0xFE leads two.
std::vector<bool> CharacterStarts(const std::string& text) {
  std::vector<bool> starts(text.size() + 1, false);
  for (size_t i = 0; i < text.size();) {
    starts[i] = true;
    const auto byte = static_cast<unsigned char>(text[i]);
    i += (byte >= 0x81 && byte <= 0xFE && i + 1 < text.size()) ? 2 : 1;
  }
  starts[text.size()] = true;
  return starts;
}

}  // namespace

std::string ShortenPathForDisplay(const std::string& path) {
  constexpr size_t kMaxLength = 70;
  constexpr long kMaxTail = 62;
  if (path.size() <= kMaxLength) return path;
  const long last = static_cast<long>(path.size()) - 1;
  long p = last;
  for (int round = 0; round < 2; ++round) {
    while (path[static_cast<size_t>(p)] != '/' && last - p < kMaxTail) --p;
    --p;
  }
  size_t tailStart = static_cast<size_t>(p + 1);
  // The designed cut counts bytes only and can split a two-byte character
  // at either end; the cuts move to character boundaries and the dots fill
  // up to the same 70 bytes.
  const auto starts = CharacterStarts(path);
  while (!starts[tailStart]) ++tailStart;
  const std::string tail = path.substr(tailStart);
  size_t headLength = kMaxLength - 3 - tail.size();
  while (!starts[headLength]) --headLength;
  return path.substr(0, headLength) + std::string(kMaxLength - headLength - tail.size(), '.') + tail;
}

std::string SummaryText(const TWizardChoices& choices) {
  const std::string indent = "        ";
  std::string text;
  auto line = [&text](const std::string& content) { text += content + "\r\n"; };
  line("目标位置:");
  line(indent + choices.InstallFolder);
  switch (choices.Edition) {
    case TWizardChoices::RNT: line(indent + "网络版"); break;
    case TWizardChoices::RHQ: line(indent + "分布式版（总部）"); break;
    case TWizardChoices::RSC: line(indent + "分布式版（分部）"); break;
    case TWizardChoices::RFS: line(indent + "美食广场版"); break;
  }
  line("");
  line("安装程序:");
  if (choices.CkInsSC.Checked) line(indent + "后台管理系统");
  if (choices.CkInsPOS.Checked) line(indent + "前台收银系统");
  if (choices.ChkPADMON.Checked) line(indent + "无线点菜宝");
  if (choices.ChkKITPRINT.Checked) line(indent + "启用厨打监控");
  if (choices.ChkAutoRun.Checked) line(indent + "系统启动时自动运行前台POS");
  line("");
  line("服务器地址:");
  line(indent + "数据库服务器:" + choices.ServerIP);
  line(indent + "数据库端口号:" + choices.ServerPort);
  line("");
  return text;
}

void ApplyBackOfficeRule(TWizardChoices& choices) {
  const bool enabled = choices.CkInsSC.Checked;
  for (TComponentBox* box : {&choices.ChkPADMON, &choices.ChkKITPRINT, &choices.CkInsMiSvr, &choices.ChkHC,
                             &choices.ChkLineUp, &choices.CkWmInter})
    box->Enabled = enabled;
}

void ApplyPosRule(TWizardChoices& choices) {
  choices.ChkAutoRun.Enabled = choices.CkInsPOS.Checked;
  if (!choices.ChkAutoRun.Enabled) choices.ChkAutoRun.Checked = false;
}

TComponentVisibility ApplyProductType(const std::string& appType, TWizardChoices& choices) {
  TComponentVisibility visible;
  if (appType == "MART" || appType == "PLAY") {
    visible.ChkHC = visible.ChkPADMON = visible.ChkLineUp = visible.ChkKITPRINT = visible.CkWmInter = false;
    visible.RFS = false;
    choices.ChkPADMON.Checked = false;
    choices.ChkKITPRINT.Checked = false;
  }
  return visible;
}

bool HasSystemSelected(const TWizardChoices& choices) { return choices.CkInsSC.Checked || choices.CkInsPOS.Checked; }
