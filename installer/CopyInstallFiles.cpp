/*
 * Installs a package's files. The description's destination macros are checked first, so a bad
 * package is refused before anything is written. Each resource C0..Cn-1 is then written as an
 * archive into a temporary work folder, giving a tab-separated work list. Each archive is unzipped
 * into the folder its macro names, with progress and a log entry for every file. Afterwards the
 * work folder is emptied and removed, a copy of the description with BaseInfo filled in is put in
 * the install folder, and an optional UI database is saved beside the programs.
 */
#include "installer/CopyInstallFiles.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "platform/TextHelpers.h"
#include "installer/TInstallContext.h"
#include "installer/TInstallLog.h"
#include "installer/TInstallView.h"
#include "installer/TPackageInfo.h"
#include "installer/TProgressResourceStream.h"
#include "installer/TResourceStore.h"
#include "installer/TWizardChoices.h"
#include "installer/TZipArchive.h"
#include "installer/WizardRules.h"
#include "platform/GbkText.h"
#include "platform/MessageBox.h"
#include "platform/ReadRegularFile.h"
#include "platform/ReplaceFileInFolder.h"
#include "platform/TIniFile.h"

const char* const kPayloadPassword = "青松明月";
const char* const kExtractFailedMessage = "所要安装的程序正在运行中,请退出后再安装！";

namespace {

constexpr const char* kTitle = "安装程序";
constexpr const char* kWorkFolderName = "_wtsInstall/";
constexpr const char* kDescriptionCopyName = "Install.in";
constexpr const char* kUpdateMask = "update.dat.*";
// Matched case-insensitively against the last path component only.
constexpr const char* kProtectedNames[] = {"DINEPOS.ini", "MARTPOS.ini", "POSKEY.ini"};
// The order must match the values array built from ctx.Package below.
constexpr const char* kBaseInfoKeys[] = {"fAppSimpleName", "fAppName", "fAppDirName", "fAppCompany", "fAppWebsite"};

// An empty folder becomes "/".
std::string WithSlash(const std::string& folder) {
  return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

// Any error counts as not existing.
bool Exists(const std::string& gbkPath) {
  std::error_code ignored;
  return std::filesystem::exists(GbkToUtf8(gbkPath), ignored);
}

bool IsRegularFile(const std::string& gbkPath) {
  std::error_code ignored;
  // symlink_status does not follow a link, so a link to a regular file is not reported as a
  // regular file.
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(GbkToUtf8(gbkPath), ignored));
}

// With no slash, rfind gives npos, npos + 1 wraps to 0, and the whole string is the name.
std::string FileNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool IsProtected(const std::string& path) {
  std::string name = FileNameOf(path);
  for (const char* protectedName : kProtectedNames)
    if (SameText(name, protectedName)) return true;
  return false;
}

std::string Description(const TInstallContext& ctx) { return ctx.Package.DescriptionPath; }

}  // namespace

std::string ExpandDestination(const TInstallContext& ctx, const std::string& macro) {
  if (macro == "ApplicationDir") return WithSlash(ctx.Choices.InstallFolder);
  if (macro == "WindowsDir") return WithSlash(ctx.WindowsDir);
  if (macro == "SystemDir") return WithSlash(ctx.SystemDir);
  return {};
}

// A leading delimiter is dropped and a trailing one added so the last field ends. For example
// "a\tb\tc\t" with index 1 gives "b". An index past the last field gives "".
std::string GetDelimitedField(const std::string& line, char delimiter, int index) {
  std::string text = line;
  if (!text.empty() && text.front() == delimiter) text.erase(0, 1);
  if (text.empty() || text.back() != delimiter) text += delimiter;
  // A GBK trail byte may equal an ASCII delimiter: step over whole characters.
  int field = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A byte from 0x81 to 0xFE with a byte after it starts a two-byte character, so its second
    // byte is never taken as a delimiter.
    if (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) {
      ++i;
      continue;
    }
    if (text[i] != delimiter) continue;
    if (field == index) return text.substr(start, i - start);
    ++field;
    start = i + 1;
  }
  return {};
}

void ClearFolderFiles(const std::string& folder) {
  std::error_code failed;
  // Only files directly in the folder are removed; subfolders stay, and an unreadable folder is
  // left as it is.
  for (std::filesystem::directory_iterator it(GbkToUtf8(folder), failed), end; !failed && it != end; it.increment(failed)) {
    std::error_code ignored;
    if (!it->is_directory(ignored)) std::filesystem::remove(it->path(), ignored);
  }
}

std::string CheckFileDestinations(const std::string& descriptionPath) {
  TIniFile description(descriptionPath);
  // atoi makes a missing or non-numeric FileCount 0, so no destination is checked. Keys run
  // C0..C(FileCount-1), the same names the extraction uses.
  int fileCount = std::atoi(description.ReadString("InstallFiles", "FileCount", "0").c_str());
  for (int n = 0; n < fileCount; ++n) {
    std::string key = "C" + std::to_string(n);
    std::string macro = description.ReadString("FileDest", key, "");
    if (macro != "ApplicationDir" && macro != "WindowsDir" && macro != "SystemDir")
      return "安装包有误: [FileDest] 中 " + key + " 的目标文件夹 \"" + macro +
             "\" 不是 ApplicationDir、WindowsDir 或 SystemDir，安装已取消。";
  }
  return {};
}

TWorkList ExtractPayloadResources(TInstallContext& ctx) {
  TInstallView& view = ctx.View;
  std::string installFolder = ctx.Choices.InstallFolder;
  if (!Exists(installFolder)) {
    view.SetStatus("创建文件夹");
    view.ProcessMessages();
    std::error_code failed;
    std::filesystem::create_directories(GbkToUtf8(installFolder), failed);
    if (failed) throw std::runtime_error("无法创建文件夹 " + installFolder + ": " + failed.message());
  }
  std::string workFolder = ctx.TempFolder + kWorkFolderName;
  std::error_code failed;
  std::filesystem::create_directories(GbkToUtf8(workFolder), failed);
  // Clearing leftovers of an earlier run keeps stale archives out; a failure to create the folder
  // is not reported here.
  ClearFolderFiles(workFolder);

  TIniFile description(Description(ctx));
  int fileCount = std::atoi(description.ReadString("InstallFiles", "FileCount", "0").c_str());
  // The overall bar first counts archives. It is then set to fTotalFiles for the unzip phase,
  // where its position is the log's counter. The switch happens on success and on any exception.
  int totalFiles = std::atoi(description.ReadString("InstallFiles", "fTotalFiles", "0").c_str());
  view.SetOverallMaximum(fileCount);
  TWorkList workList;
  try {
    for (int n = 0; n < fileCount; ++n) {
      std::string name = "C" + std::to_string(n);
      view.SetItemPosition(0);
      TProgressResourceStream stream(ctx.Resources, name, name);
      view.SetStatus("正在抽取安装文件...");
      stream.SetProgressHandler([&view](float fraction) {
        // fraction runs from 0 to 1, e.g. 0.375 gives lround(37.5) = 38.
        view.SetItemPosition(static_cast<int>(std::lround(100.0 * fraction)));
        view.ProcessMessages();
      });
      std::string archivePath = workFolder + name + ".DLL";
      stream.WriteProgressively(archivePath);
      // The entry "path\ttype\tmacro\t" is read back by GetDelimitedField at indices 0, 1 and 2.
      workList.push_back(archivePath + "\t" + description.ReadString("FileType", name, "") + "\t" +
                         description.ReadString("FileDest", name, "") + "\t");
      view.SetOverallPosition(n + 1);
    }
  } catch (...) {
    view.SetOverallMaximum(totalFiles);
    throw;
  }
  view.SetOverallMaximum(totalFiles);
  return workList;
}

std::string CopyInstallFiles(TInstallContext& ctx) {
  TInstallView& view = ctx.View;
  TInstallLog& log = ctx.Log;
  log.Clear();

  // A destination outside the three macros has no folder; rather than
  // guess one, the package is refused while nothing has been written yet,
  // and the error ends the install sequence.
  std::string rejected = CheckFileDestinations(Description(ctx));
  if (!rejected.empty()) throw std::runtime_error(rejected);

  TWorkList workList = ExtractPayloadResources(ctx);
  std::string installFolder = WithSlash(ctx.Choices.InstallFolder);
  std::string resultFolder;
  TZipArchive unZipIt;
  std::string destination;

  unZipIt.OnStartUnZip = [&](const std::string& target, bool& skip) {  // UnZipItStartUnZip
    bool exists = Exists(target);
    // Only a settings file itself is kept: a link or a pipe in its place is
    // replaced like any other file, never read or written through.
    skip = IsRegularFile(target) && IsProtected(target);
    view.SetPathText(ShortenPathForDisplay(target));
    // The flag is set only for a file that already existed in a folder other than the install
    // folder. Both sides carry a trailing slash, so ApplicationDir compares equal.
    log.Add(target, exists && destination != installFolder);
    view.SetItemPosition(0);
    view.SetOverallPosition(log.InstallLogCounter());
    view.ProcessMessages();
  };
  unZipIt.OnFilePercentDone = [&view](int percent) { view.SetItemPosition(percent); };  // UnZipItFilePercentDone
  unZipIt.OnUnsafeEntry = [&](const std::string& message) {
    view.ShowMessage(message, mb::kOk | mb::kIconWarning, kTitle);
    // The install is marked failed, but the remaining entries and archives are still extracted.
    ctx.Failed = true;
  };

  try {
    for (const auto& line : workList) {
      std::string archive = GetDelimitedField(line, '\t', 0);
      std::string fileType = GetDelimitedField(line, '\t', 1);
      std::string macro = GetDelimitedField(line, '\t', 2);
      // resultFolder is set before the POSData skip, so a skipped archive still sets the folder
      // that is returned.
      resultFolder = WithSlash(Trim(ExpandDestination(ctx, macro)));
      view.SetStatus("正在复制安装文件...");
      if (fileType == "POSData" && !ctx.Choices.CkInsPOS.Checked) continue;
      unZipIt.Open(archive);
      unZipIt.OverwriteAlways = true;
      unZipIt.ReplaceReadOnly = true;
      unZipIt.RecreateFolders = true;
      unZipIt.Password = kPayloadPassword;
      destination = ExpandDestination(ctx, macro);
      unZipIt.Destination = destination;
      // With the SCData box unchecked, only entries matching update.dat.* are extracted from that
      // archive.
      if (fileType == "SCData" && !ctx.Choices.CkInsSC.Checked)
        unZipIt.Masks = {kUpdateMask};
      else
        unZipIt.Masks.clear();
      TZipArchive::TResult result = unZipIt.Extract();
      // Entries the password does not open and damaged ones get no message
      // box, but the install did not put them in place: each is named.
      for (const auto& entry : result.Locked)
        ctx.Fail("压缩文件 " + archive + " 中的 " + entry + " 无法用安装密码解开，未安装");
      for (const auto& entry : result.Damaged)
        ctx.Fail("压缩文件 " + archive + " 中的 " + entry + " 已损坏，未安装，原有文件保留");
    }
  } catch (const std::exception& error) {
    // Any exception stops the remaining archives; cleanup and the description copy still run.
    view.ShowMessage(kExtractFailedMessage, mb::kOk, kTitle);
    ctx.Fail(error.what());
  }

  unZipIt.Close();
  std::string workFolder = ctx.TempFolder + kWorkFolderName;
  std::error_code ignored;
  std::filesystem::create_directories(GbkToUtf8(workFolder), ignored);
  ClearFolderFiles(workFolder);
  // remove deletes only an empty folder, so a subfolder left in it keeps the work folder.
  std::filesystem::remove(GbkToUtf8(workFolder), ignored);

  // The copy of the description is logged under the name it is saved with:
  // on a case-sensitive file system "install.in" would name no file.
  // It is completed in the private work folder and put in place whole, so
  // that nothing is read back from the install folder, which its user may
  // own.
  std::string copyPath = installFolder + kDescriptionCopyName;
  const std::string draftPath = ctx.TempFolder + kDescriptionCopyName;
  SaveResourceToFile(ctx.Resources, "CEND", "INI", draftPath);
  {
    TIniFile draft(draftPath);
    const std::string values[] = {ctx.Package.fAppSimpleName, ctx.Package.fAppName, ctx.Package.fAppDirName,
                                  ctx.Package.fAppCompany, ctx.Package.fAppWebsite};
    // Each BaseInfo key takes the package value at the same index.
    for (size_t i = 0; i < std::size(kBaseInfoKeys); ++i) draft.WriteString("BaseInfo", kBaseInfoKeys[i], values[i]);
  }
  const std::optional<std::string> copy = ReadRegularFile(GbkToUtf8(draftPath));
  std::filesystem::remove(GbkToUtf8(draftPath), ignored);
  // Throws if the draft cannot be read back or the copy cannot be put in place, with mode 0644.
  if (!copy || !ReplaceFileInFolder(GbkToUtf8(installFolder), kDescriptionCopyName, *copy, 0644))
    throw std::runtime_error("Cannot create file \"" + copyPath + "\"");
  log.Add(copyPath, false);
  log.Add(installFolder + "install.dl", false);

  // Without an archive handled there is no folder for the database; it
  // belongs beside the programs, never in the current directory.
  if (!resultFolder.empty() && ctx.Resources.Find("uidefdb", kRcData)) {
    std::string databasePath = resultFolder + "PosUiDef.db";
    try {
      SaveResourceToFile(ctx.Resources, "uidefdb", kRcData, databasePath);
      log.Add(databasePath, false);
    } catch (const std::exception&) {
      // A database that cannot be saved is passed over, as a missing one is.
    }
  }
  // Gives the folder of the last work-list line, or "" when FileCount was 0.
  return resultFolder;
}
