// kitpack PACKAGE_DIR OUTPUT [--stub KITSETUP]: builds an installer from a
// package folder. The folder holds files named after the resources: CEND
// (the package description), C0, C1, ... (payload archives, numbered without
// gaps), and optionally UISETUPRES (branding) and uidefdb (database file).
// Before writing, it checks that the description fits the archives present
// ("FileCount" and a destination macro for each) and that OUTPUT is neither
// the stub nor a file of the package, which writing would destroy.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "installer/CopyInstallFiles.h"
#include "installer/TResourceStore.h"
#include "installer/TResourceWriter.h"
#include "platform/GbkText.h"
#include "platform/TIniFile.h"
#include "platform/TextHelpers.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: kitpack PACKAGE_DIR OUTPUT [--stub KITSETUP]\n");
  return 2;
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
// any name), the input would be lost before it is read.
void CheckOutputIsNoInput(const fs::path& output, const std::vector<fs::path>& inputs) {
  std::error_code ec;
  if (!fs::exists(output, ec)) return;
  for (const auto& input : inputs)
    if (fs::equivalent(output, input, ec))
      throw std::runtime_error("OUTPUT " + output.string() + " is the input " + input.string() +
                               "; writing it would destroy it");
}

// The description must name exactly the archives present, each with a
// destination the installer knows; otherwise the installer would fail on a
// user's machine with a missing resource or a refused package.
void CheckDescription(const fs::path& cend, int archives) {
  const std::string path = Utf8ToGbk(cend.string());
  const std::string fileCount = Trim(TIniFile(path).ReadString("InstallFiles", "FileCount", "0"));
  if (!IsInteger(fileCount) || std::stoi(fileCount) != archives)
    throw std::runtime_error("CEND: [InstallFiles] FileCount=" + GbkToUtf8(fileCount) + " but the package holds " +
                             std::to_string(archives) + " payload archive(s) C0, C1, ... without gaps");
  const std::string rejected = CheckFileDestinations(path);
  if (!rejected.empty()) throw std::runtime_error("CEND: " + GbkToUtf8(rejected));
}

}  // namespace

int main(int argc, char** argv) {
  std::string packageDir;
  std::string output;
  std::string stub;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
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
    const fs::path folder(packageDir);
    if (!fs::is_regular_file(folder / "CEND")) throw std::runtime_error(packageDir + " has no CEND");
    TResourceWriter writer;
    std::vector<fs::path> inputs{stub, folder / "CEND"};
    writer.AddFile("CEND", "INI", (folder / "CEND").string());
    int archives = 0;
    for (;; ++archives) {
      const std::string name = "C" + std::to_string(archives);
      if (!fs::is_regular_file(folder / name)) break;
      writer.AddFile(name, name, (folder / name).string());
      inputs.push_back(folder / name);
    }
    for (const char* name : {"UISETUPRES", "uidefdb"}) {
      if (!fs::is_regular_file(folder / name)) continue;
      writer.AddFile(name, kRcData, (folder / name).string());
      inputs.push_back(folder / name);
    }
    CheckDescription(folder / "CEND", archives);
    CheckOutputIsNoInput(output, inputs);
    writer.WriteInstaller(stub, output);
    std::printf("%s: %d payload archive(s)\n", output.c_str(), archives);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kitpack: %s\n", error.what());
    return 1;
  }
  return 0;
}
