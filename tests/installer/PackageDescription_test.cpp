// Start-up: the package description and the branding overrides, read from
// real installer files in a temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "installer/PackageDescription.h"
#include "installer/TInstallView.h"
#include "installer/TResourceStore.h"
#include "installer/TResourceWriter.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TTempDir.h"
#include "TRecordingInstallView.h"

namespace fs = std::filesystem;

namespace {

using TRecordingView = TRecordingInstallView;

// Writes in binary mode so the CRLF line ends reach the file byte for byte; the stream is a
// temporary, so the file is closed and complete once the statement ends.
void WriteBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

const std::string kDescription =
    "[InstallFiles]\r\nFileCount=0\r\n[BaseInfo]\r\nfAppSimpleName=简称\r\nfAppName=餐饮管理系统\r\n"
    "fAppDirName=餐饮管理系统V3\r\nfAppVersion=V3.3\r\nfAppCompany=助力餐饮企业实现信息化管理\r\nfAppWebsite=\r\n"
    "fAppExe=DINE.exe\r\nfAppExe1=DINEPOS.exe\r\nfAppType=DINE\r\n";

// Each test gets its own temporary folder; Work stands in for the installer's working folder, and
// Count keeps the installers written by one test apart.
class PackageDescriptionTest : public ::testing::Test {
 protected:
  // The stub is the base file WriteInstaller copies into every installer, so it must exist before
  // any call to Installer.
  void SetUp() override {
    Work = Temp.Path() / "tmp";
    fs::create_directory(Work);
    WriteBytes(Temp.Path() / "stub", "stub");
  }
  // An installer with CEND (when given) and a branding archive made by
  // Info-ZIP from the given files (when any).
  TResourceStore Installer(const std::optional<std::string>& description,
                           const std::vector<std::pair<std::string, std::string>>& branding = {},
                           const std::optional<std::string>& rawBranding = std::nullopt) {
    // The three parts are independent: the CEND INI resource, a branding archive built from files,
    // and raw UISETUPRES bytes that need not be an archive at all.
    TResourceWriter writer;
    if (description) writer.AddBytes("CEND", "INI", *description);
    if (!branding.empty()) {
      const fs::path source = Temp.Path() / "branding";
      fs::create_directories(source);
      std::vector<std::string> args{"/usr/bin/zip", "-q", "-j", (Temp.Path() / "b.zip").string()};
      for (const auto& [name, content] : branding) {
        WriteBytes(source / name, content);
        args.push_back((source / name).string());
      }
      // zip runs with -j, so entries carry bare names such as IniResFile.ini; it must exit with 0
      // within 30 seconds, and its output goes to files in the temporary folder.
      EXPECT_EQ(WaitFor(Spawn(args, "/dev/null", Temp.Path() / "zo", Temp.Path() / "ze"), std::chrono::seconds(30)), 0);
      writer.AddFile("UISETUPRES", kRcData, (Temp.Path() / "b.zip").string());
    }
    if (rawBranding) writer.AddBytes("UISETUPRES", kRcData, *rawBranding);
    const fs::path path = Temp.Path() / ("setup" + std::to_string(++Count));
    writer.WriteInstaller((Temp.Path() / "stub").string(), path.string());
    return TResourceStore(path.string());
  }
  std::string TempFolder() const { return Work.string() + "/"; }

  TTempDir Temp;
  fs::path Work;
  TRecordingView View;
  int Count = 0;
};

TEST_F(PackageDescriptionTest, ReadsBaseInfoFromAFreshWorkingCopy) {
  WriteBytes(Work / "cRc.in", "[BaseInfo]\r\nfAppName=Stale\r\nfAppType=MART\r\n");
  const TPackageInfo info = LoadPackageDescription(Installer(kDescription), TempFolder(), View);
  EXPECT_EQ(info.fAppName, "餐饮管理系统");
  EXPECT_EQ(info.fAppSimpleName, "简称");
  EXPECT_EQ(info.fAppDirName, "餐饮管理系统V3");
  EXPECT_EQ(info.fAppVersion, "V3.3");
  EXPECT_EQ(info.fAppExe, "DINE.exe");
  EXPECT_EQ(info.fAppExe1, "DINEPOS.exe");
  EXPECT_EQ(info.fAppType, "DINE");
  EXPECT_EQ(info.DescriptionPath, TempFolder() + "cRc.in");
  EXPECT_EQ(ReadFile(Work / "cRc.in"), kDescription);
  EXPECT_TRUE(View.Boxes.empty());
  EXPECT_EQ(BannerText(info), "餐饮管理系统 安装程序     ");
  EXPECT_EQ(FooterText(info), "助力餐饮企业实现信息化管理    ");
}

// [baseinfo] and FAPPNAME still match, so names are compared without regard to case; the footer is
// the empty company, four spaces, then "w".
TEST_F(PackageDescriptionTest, FolderNameFallsBackToTheProductName) {
  const TPackageInfo info =
      LoadPackageDescription(Installer("[baseinfo]\r\nFAPPNAME=Shop\r\nfAppWebsite=w\r\n"), TempFolder(), View);
  EXPECT_EQ(info.fAppDirName, "Shop");
  EXPECT_EQ(info.fAppType, "");
  EXPECT_EQ(FooterText(info), "    w");
}

// With no CEND resource, the stale copy is deleted, every field stays empty, and exactly one
// message names the missing resource.
TEST_F(PackageDescriptionTest, MissingDescriptionIsReportedAndLeavesEverythingEmpty) {
  WriteBytes(Work / "cRc.in", kDescription);  // stale: must not be read
  const TPackageInfo info = LoadPackageDescription(Installer(std::nullopt), TempFolder(), View);
  EXPECT_EQ(info.fAppName, "");
  EXPECT_EQ(info.fAppDirName, "");
  EXPECT_EQ(info.DescriptionPath, "");
  EXPECT_FALSE(fs::exists(Work / "cRc.in"));
  ASSERT_EQ(View.Boxes.size(), 1u);
  EXPECT_NE(View.Boxes[0].Text.find("CEND"), std::string::npos);
}

// For example, "productname=  Brand  " trims to "Brand"; with no SimpleName the short name becomes
// "Brand" as well, and the folder becomes "BrandV3". A name that is empty or blank changes no
// names, while vendor and web values are kept exactly as written.
TEST_F(PackageDescriptionTest, BrandingOverridesNamesAndFooter) {
  const struct {
    const char* what;
    std::string iniResFile;
    const char* name;
    const char* simple;
    const char* dir;
    const char* company;
    const char* web;
  } cases[] = {
      {"full set", "ProductName=新品牌\r\nSimpleName=新\r\nProductVendor=厂商\r\nCompanyWeb=http://w\r\n", "新品牌", "新",
       "新品牌V3", "厂商", "http://w"},
      {"trimmed name, no short name", "productname=  Brand  \r\n", "Brand", "Brand", "BrandV3",
       "助力餐饮企业实现信息化管理", ""},
      {"empty name keeps names, vendor and web untrimmed", "ProductName=\r\nProductVendor= V \r\nCOMPANYWEB= w\r\n",
       "餐饮管理系统", "简称", "餐饮管理系统V3", " V ", " w"},
      {"blank name counts as empty", "ProductName=   \r\n", "餐饮管理系统", "简称", "餐饮管理系统V3",
       "助力餐饮企业实现信息化管理", ""},
      {"first matching line wins", "ProductName=A\r\nProductName=B\r\nProductNameX=C\r\n", "A", "A", "AV3",
       "助力餐饮企业实现信息化管理", ""},
  };
  for (const auto& c : cases) {
    const TPackageInfo info =
        LoadPackageDescription(Installer(kDescription, {{"IniResFile.ini", c.iniResFile}, {"ScIcon.ico", "icon"}}),
                               TempFolder(), View);
    EXPECT_EQ(info.fAppName, c.name) << c.what;
    EXPECT_EQ(info.fAppSimpleName, c.simple) << c.what;
    EXPECT_EQ(info.fAppDirName, c.dir) << c.what;
    EXPECT_EQ(info.fAppCompany, c.company) << c.what;
    EXPECT_EQ(info.fAppWebsite, c.web) << c.what;
    EXPECT_EQ(info.fAppType, "DINE") << c.what;
    // The branding INI and the unpacked archive are removed from Work, but ScIcon.ico stays behind
    // for later steps.
    EXPECT_FALSE(fs::exists(Work / "IniResFile.ini")) << c.what;
    EXPECT_FALSE(fs::exists(Work / "uiSetupRes.zp")) << c.what;
    EXPECT_TRUE(fs::exists(Work / "ScIcon.ico")) << c.what;
  }
  EXPECT_TRUE(View.Boxes.empty());
}

// Bytes that begin like a zip entry but are not an archive, and an archive without IniResFile.ini,
// both leave the description's values in place and show no message.
TEST_F(PackageDescriptionTest, DamagedOrIncompleteBrandingIsIgnoredSilently) {
  const TPackageInfo damaged = LoadPackageDescription(
      Installer(kDescription, {}, std::string("PK\x03\x04 not really an archive")), TempFolder(), View);
  EXPECT_EQ(damaged.fAppName, "餐饮管理系统");
  const TPackageInfo noIni =
      LoadPackageDescription(Installer(kDescription, {{"PosIcon.ico", "icon"}}), TempFolder(), View);
  EXPECT_EQ(noIni.fAppName, "餐饮管理系统");
  EXPECT_EQ(noIni.fAppCompany, "助力餐饮企业实现信息化管理");
  EXPECT_TRUE(View.Boxes.empty());
}

}  // namespace
