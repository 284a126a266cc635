// kitpack PACKAGE_DIR OUTPUT [--stub KITSETUP]: builds an installer from a
// package folder. The folder holds files named after the resources: CEND
// (the package description), C0, C1, ... (payload archives, numbered without
// gaps), and optionally UISETUPRES (branding) and uidefdb (database file).
// Before writing, it checks that the description fits the archives present
// ("FileCount" and a destination macro for each), that OUTPUT is neither
// the stub nor a file of the package, which writing would destroy, and that
// the installer can use every archive: a ZIP whose entry names it accepts
// and whose entries open with the payload password, whose names fit the
// file system as the installer writes them (in UTF-8, "." parts dropped)
// and none of which is both a file and a folder. Exit codes: 0 written,
// 2 refused (nothing written), 1 writing failed.
#include <limits.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "installer/CopyInstallFiles.h"
#include "installer/TResourceStore.h"
#include "installer/TResourceWriter.h"
#include "installer/TZipArchive.h"
#include "installer/TZipEntryReader.h"
#include "platform/GbkText.h"
#include "platform/ProgramVersion.h"
#include "platform/TIniFile.h"
#include "platform/TextHelpers.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage = "usage: kitpack PACKAGE_DIR OUTPUT [--stub KITSETUP]\n";
// Entry names a message lists before it only counts the rest.
constexpr size_t kNamesShown = 3;
// Of the longest path the system takes (PATH_MAX with its terminating
// zero), what an install folder may use; an entry's name must fit in the
// rest.
constexpr size_t kInstallFolderRoom = 1024;
constexpr size_t kLongestEntryPath = PATH_MAX - 1 - kInstallFolderRoom;

// The package or OUTPUT is refused before anything is written.
class EPackageRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Help() {
  const std::string password = GbkToUtf8(kPayloadPassword);
  std::printf(
      "%s\n"
      "Writes the installer OUTPUT: the kitsetup program (KITSETUP, else the one\n"
      "beside kitpack) with the files of PACKAGE_DIR appended as its resources:\n"
      "  CEND         the package description (GBK text, CRLF line ends)\n"
      "  C0, C1, ...  the payload archives, numbered without gaps: ZIP archives\n"
      "               encrypted with the GBK bytes of the payload password, e.g.\n"
      "               zip -r -P \"$(printf %%s %s | iconv -t GBK)\" ../C0.zip .\n"
      "               then renamed to C0 (zip insists on the \".zip\")\n"
      "  UISETUPRES   branding (optional)\n"
      "  uidefdb      the database file (optional)\n"
      "kitpack --version (-V) prints kitpack's version.\n"
      "The package is refused when its description does not fit its archives or\n"
      "when the installer could not use an archive.\n"
      "Exit codes: 0 written; 2 refused, nothing written; 1 writing failed.\n",
      kUsage, password.c_str());
  return 0;
}

// kitsetup beside this program, else the one this build made.
fs::path FindStub() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = self.parent_path() / "kitsetup";
    if (fs::exists(beside)) return beside;
  }
  return KITSETUP_BUILD_PATH;
}

// Writing OUTPUT truncates it first: when it is one of the inputs (under
// any name), the input would be lost before it is read. Inputs are shown
// as folder / input.
void CheckOutputIsNoInput(const fs::path& output, const fs::path& folder, const std::vector<fs::path>& inputs) {
  std::error_code ec;
  if (!fs::exists(output, ec)) return;
  for (const auto& input : inputs)
    if (fs::equivalent(output, input, ec))
      throw EPackageRefused("OUTPUT " + output.string() + " is the input " + (folder / input).string() +
                            "; writing it would destroy it");
}

// The description must name exactly the archives present, each with a
// destination the installer knows; otherwise the installer would fail on a
// user's machine with a missing resource or a refused package.
void CheckDescription(const std::string& cend, int archives) {
  const std::string fileCount = Trim(TIniFile(cend).ReadString("InstallFiles", "FileCount", "0"));
  if (!IsInteger(fileCount) || std::stoi(fileCount) != archives)
    throw EPackageRefused("CEND: [InstallFiles] FileCount=" + GbkToUtf8(fileCount) + " but the package holds " +
                          std::to_string(archives) + " payload archive(s) C0, C1, ... without gaps");
  const std::string rejected = CheckFileDestinations(cend);
  if (!rejected.empty()) throw EPackageRefused("CEND: " + GbkToUtf8(rejected));
}

// GBK entry names for a message, the first few of them.
std::string ShownNames(const std::vector<std::string>& names) {
  std::string shown;
  for (size_t i = 0; i < names.size() && i < kNamesShown; ++i) shown += (i == 0 ? "" : ", ") + GbkToUtf8(names[i]);
  if (names.size() > kNamesShown) shown += " and " + std::to_string(names.size() - kNamesShown) + " more";
  return shown;
}

// What of the names the installer would write (GBK, as SafeRelativeName
// makes them) cannot be installed whole: a part longer than a file name may
// be or a name longer than kLongestEntryPath, measured in UTF-8 as the
// names go to disk; a name that is a file and the folder of another entry.
// Empty when they all fit.
std::string NamesFault(const std::vector<std::string>& names) {
  std::vector<std::string> tooLong;
  std::set<std::string> files, folders;
  for (const std::string& name : names) {
    const std::string utf8 = GbkToUtf8(name);
    bool fits = utf8.size() <= kLongestEntryPath;
    size_t start = 0;
    for (size_t slash = utf8.find('/'); fits; slash = utf8.find('/', start)) {
      fits = (slash == std::string::npos ? utf8.size() : slash) - start <= NAME_MAX;
      if (slash == std::string::npos) break;
      folders.insert(utf8.substr(0, slash));
      start = slash + 1;
    }
    if (!fits) tooLong.push_back(name);
    if (!utf8.empty() && utf8.back() != '/') files.insert(utf8);
  }
  if (!tooLong.empty())
    return "entry names too long for the file system (a part over " + std::to_string(NAME_MAX) +
           " bytes or the whole over " + std::to_string(kLongestEntryPath) + " bytes in UTF-8): " + ShownNames(tooLong);
  std::vector<std::string> fileAndFolder;
  for (const std::string& file : files)
    if (folders.count(file) != 0) fileAndFolder.push_back(Utf8ToGbk(file));
  if (!fileAndFolder.empty())
    return "entries that are both a file and the folder of other entries: " + ShownNames(fileAndFolder);
  return {};
}

struct TZipDiscarder {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// Whether entry index reads to its end with password, its data passing
// the entry's checks, as the installer reads it.
bool ReadsWithPassword(zip_t* archive, zip_uint64_t index, const std::string& password) {
  TZipEntryReader reader(archive, index, password);
  if (!reader.Opened()) return false;
  char buffer[1 << 16];
  for (;;) {
    const zip_int64_t got = reader.Read(buffer, sizeof buffer);
    if (got <= 0) return got == 0;
  }
}

// What would make the installer fail on the archive in file name; empty
// when it installs.
std::string ArchiveFault(const std::string& name) {
  // An empty resource is not written out, so the installer finds no
  // archive, where libzip would read an empty file as an empty archive.
  std::error_code failed;
  if (fs::file_size(name, failed) == 0 && !failed) return "empty file: the installer finds no archive in it";
  int error = 0;
  std::unique_ptr<zip_t, TZipDiscarder> archive(zip_open(name.c_str(), ZIP_RDONLY, &error));
  if (!archive) {
    zip_error_t detail;
    zip_error_init_with_code(&detail, error);
    const std::string reason = zip_error_strerror(&detail);
    zip_error_fini(&detail);
    return "no ZIP archive (" + reason + ")";
  }

  // The names as the installer reads and judges them: with a mask that no
  // file name matches, Extract reads no data and writes nothing, and
  // reports each entry whose name the installer refuses.
  TZipArchive directory;
  directory.Open(name);
  directory.Masks = {""};
  const std::vector<std::string> unsafe = directory.Extract().Unsafe;
  if (!unsafe.empty()) return "entry names the installer refuses: " + ShownNames(unsafe);
  const std::string namesFault = NamesFault(directory.RelativeNames());
  if (!namesFault.empty()) return namesFault;

  std::vector<std::string> unreadable;
  std::vector<zip_uint64_t> unreadableIndexes;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    if (ReadsWithPassword(archive.get(), i, kPayloadPassword)) continue;
    const char* entry = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
    unreadable.push_back(entry == nullptr ? "#" + std::to_string(i) : entry);
    unreadableIndexes.push_back(i);
  }
  if (unreadable.empty()) return {};
  // The password typed in a UTF-8 shell gives zip its UTF-8 bytes.
  const std::string utf8Password = GbkToUtf8(kPayloadPassword);
  bool utf8Encrypted = true;
  for (zip_uint64_t i : unreadableIndexes)
    utf8Encrypted = utf8Encrypted && ReadsWithPassword(archive.get(), i, utf8Password);
  if (utf8Encrypted)
    return "encrypted with the UTF-8 bytes of the payload password instead of its GBK bytes: the installer "
           "would open none of its entries (" + ShownNames(unreadable) + ")";
  return "entries that do not open with the payload password or whose data is damaged: " + ShownNames(unreadable);
}

// Names on a line of its own each archive the installer could not use.
void CheckArchives(const fs::path& folder, int archives) {
  int refused = 0;
  for (int n = 0; n < archives; ++n) {
    const std::string name = "C" + std::to_string(n);
    std::string fault;
    try {
      fault = ArchiveFault(name);
    } catch (const std::exception& error) {
      fault = GbkToUtf8(error.what());
    }
    if (fault.empty()) continue;
    std::fprintf(stderr, "kitpack: %s: %s\n", (folder / name).c_str(), fault.c_str());
    ++refused;
  }
  if (refused > 0)
    throw EPackageRefused("the installer could not use " + std::to_string(refused) + " payload archive(s)");
}

void Pack(const std::string& packageDir, const std::string& output, const std::string& stub) {
  const fs::path folder(packageDir);
  const fs::path outputPath = fs::absolute(output);
  const fs::path stubPath = fs::absolute(stub);
  // The package's files are opened by their names inside the folder: its
  // path reaches the system exactly as given, whatever its encoding, and
  // the installer's readers, which take GBK paths, see only ASCII names.
  if (chdir(folder.c_str()) != 0)
    throw EPackageRefused("cannot enter the package folder " + packageDir + ": " + std::strerror(errno));
  if (!fs::is_regular_file("CEND")) throw EPackageRefused(packageDir + " has no CEND");
  TResourceWriter writer;
  std::vector<fs::path> inputs{stubPath, "CEND"};
  writer.AddFile("CEND", "INI", "CEND");
  int archives = 0;
  for (;; ++archives) {
    const std::string name = "C" + std::to_string(archives);
    if (!fs::is_regular_file(name)) {
      // zip adds ".zip" to the name it is given.
      if (fs::exists(name + ".zip"))
        throw EPackageRefused((folder / (name + ".zip")).string() + ": payload archives are named C0, C1, ... " +
                              "without \".zip\"; rename it to " + name);
      break;
    }
    writer.AddFile(name, name, name);
    inputs.push_back(name);
  }
  for (const char* name : {"UISETUPRES", "uidefdb"}) {
    if (!fs::is_regular_file(name)) continue;
    writer.AddFile(name, kRcData, name);
    inputs.push_back(name);
  }
  CheckDescription("CEND", archives);
  CheckOutputIsNoInput(outputPath, folder, inputs);
  CheckArchives(folder, archives);
  writer.WriteInstaller(stubPath.string(), outputPath.string());
  std::printf("%s: %d payload archive(s)\n", output.c_str(), archives);
}

}  // namespace

int main(int argc, char** argv) {
  if (PrintVersionWhenAsked(argc, argv, "kitpack")) return 0;
  std::string packageDir;
  std::string output;
  std::string stub;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") return Help();
    if (arg == "--stub") {
      if (++i >= argc) return Usage();
      stub = argv[i];
    } else if (packageDir.empty()) {
      packageDir = arg;
    } else if (output.empty()) {
      output = arg;
    } else {
      return Usage();
    }
  }
  if (packageDir.empty() || output.empty()) return Usage();
  if (stub.empty()) stub = FindStub().string();

  try {
    Pack(packageDir, output, stub);
  } catch (const EPackageRefused& refusal) {
    std::fprintf(stderr, "kitpack: %s\n", refusal.what());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kitpack: %s\n", error.what());
    return 1;
  }
  return 0;
}
