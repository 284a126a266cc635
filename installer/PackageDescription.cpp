#include "installer/PackageDescription.h"

#include <strings.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/TextHelpers.h"
#include "installer/TInstallView.h"
#include "installer/TResourceStore.h"
#include "installer/TZipArchive.h"
#include "platform/GbkText.h"
#include "platform/MessageBox.h"
#include "platform/TIniFile.h"

namespace {

void RemoveFile(const std::string& gbkPath) {
  std::error_code ignored;
  std::filesystem::remove(GbkToUtf8(gbkPath), ignored);
}

// name=value lines without sections: the first line whose name matches
// without regard to case wins; a missing name reads as empty.
class TNameValueLines {
 public:
  explicit TNameValueLines(const std::string& utf8Path) {
    std::ifstream in(utf8Path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Lines.push_back(line);
    }
  }
  std::string Value(const std::string& name) const {
    for (const auto& line : Lines) {
      const auto equals = line.find('=');
      if (equals == std::string::npos || equals != name.size()) continue;
      if (StartsText(line, name)) return line.substr(equals + 1);
    }
    return {};
  }

 private:
  std::vector<std::string> Lines;
};

}  // namespace

TPackageInfo LoadPackageDescription(const TResourceStore& store, const std::string& tempFolder, TInstallView& view) {
  TPackageInfo info;
  const std::string copyPath = tempFolder + "cRc.in";
  RemoveFile(copyPath);
  try {
    SaveResourceToFile(store, "CEND", "INI", copyPath);
  } catch (const std::exception& error) {
    // A copy that could not be written must not be read either: whatever
    // might still lie there belongs to another run.
    RemoveFile(copyPath);
    view.ShowMessage(error.what(), mb::kOk | mb::kIconError, "安装程序");
    return info;
  }
  const TIniFile ini(copyPath);
  const std::string section = "BaseInfo";
  info.fAppSimpleName = ini.ReadString(section, "fAppSimpleName", "");
  info.fAppName = ini.ReadString(section, "fAppName", "");
  info.fAppVersion = ini.ReadString(section, "fAppVersion", "");
  info.fAppCompany = ini.ReadString(section, "fAppCompany", "");
  info.fAppWebsite = ini.ReadString(section, "fAppWebsite", "");
  info.fAppExe = ini.ReadString(section, "fAppExe", "");
  info.fAppExe1 = ini.ReadString(section, "fAppExe1", "");
  info.fAppType = ini.ReadString(section, "fAppType", "");
  info.fAppDirName = ini.ReadString(section, "fAppDirName", info.fAppName);
  info.DescriptionPath = copyPath;
  LoadSetupOverrides(store, tempFolder, info);
  return info;
}

void LoadSetupOverrides(const TResourceStore& store, const std::string& tempFolder, TPackageInfo& info) {
  if (!store.Find("UISETUPRES", kRcData)) return;
  const std::string archivePath = tempFolder + "uiSetupRes.zp";
  RemoveFile(archivePath);
  try {
    SaveResourceToFile(store, "UISETUPRES", kRcData, archivePath);
  } catch (const std::exception&) {
    return;
  }
  if (!std::filesystem::exists(GbkToUtf8(archivePath))) return;
  if (UnzipAllTo(archivePath, tempFolder) != "OK") return;
  RemoveFile(archivePath);

  const std::string iniPath = tempFolder + "IniResFile.ini";
  if (!std::filesystem::exists(GbkToUtf8(iniPath))) return;
  const TNameValueLines lines(GbkToUtf8(iniPath));
  // A name of blanks only would wipe out the product's names; it counts as
  // no name at all.
  const std::string productName = Trim(lines.Value("ProductName"));
  if (!productName.empty()) {
    info.fAppSimpleName = Trim(lines.Value("SimpleName"));
    info.fAppName = productName;
    if (info.fAppSimpleName.empty()) info.fAppSimpleName = info.fAppName;
    info.fAppDirName = productName + "V3";
  }
  const std::string vendor = lines.Value("ProductVendor");
  if (!vendor.empty()) info.fAppCompany = vendor;
  const std::string web = lines.Value("CompanyWeb");
  if (!web.empty()) info.fAppWebsite = web;
  RemoveFile(iniPath);
}

std::string BannerText(const TPackageInfo& info) { return info.fAppName + " 安装程序     "; }

std::string FooterText(const TPackageInfo& info) { return info.fAppCompany + "    " + info.fAppWebsite; }
