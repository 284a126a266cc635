// Start-up of an installer with any package description and branding:
// the description is read without fault into a fresh working copy; the
// branding archive never turns a value the description gave into an empty
// one and touches nothing but the names it may override; and whatever the
// archive's entries are named, extraction writes nowhere outside the
// installer's temporary folder.
//
// An input is the description (resource CEND), optionally followed by a NUL
// byte and the branding's "IniResFile.ini", and by another NUL byte and the
// name of a second entry of the branding archive. Each input starts two
// installers, one without the branding archive and one with it.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "TScratchFolder.h"
#include "installer/PackageDescription.h"
#include "installer/TInstallView.h"
#include "installer/TResourceStore.h"
#include "installer/TResourceWriter.h"
#include "platform/MessageBox.h"

namespace fs = std::filesystem;

namespace {

// Start-up reports only through message boxes.
class TMessageCounter : public TInstallView {
 public:
  void SetStatus(const std::string&) override {}
  void SetPathText(const std::string&) override {}
  void SetOverallMaximum(int) override {}
  void SetOverallPosition(int) override {}
  void SetItemPosition(int) override {}
  void ShowProcessStatus(const std::string&) override {}
  int ShowMessage(const std::string&, unsigned flags, const std::string&) override {
    ++Messages;
    return DefaultButton(flags);
  }
  int Messages = 0;
};

// An archive of the branding file and, when a name is given, a second entry
// of that name.
std::string BrandingArchive(const TScratchFolder& folder, const std::string& settings, const std::string* extraName) {
  const std::string path = folder.Prefix() + "branding.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) __builtin_trap();
  zip_source_t* source = zip_source_buffer(archive, settings.data(), settings.size(), 0);
  if (zip_file_add(archive, "IniResFile.ini", source, ZIP_FL_ENC_GUESS) < 0) zip_source_free(source);
  if (extraName != nullptr) {
    source = zip_source_buffer(archive, "extra", 5, 0);
    if (zip_file_add(archive, extraName->c_str(), source, ZIP_FL_ENC_GUESS) < 0) zip_source_free(source);
  }
  if (zip_close(archive) != 0) __builtin_trap();
  return path;
}

// The scratch folder: the installers and what they are made of, and the
// installer's temporary folder a few levels down, so that a file written
// above it shows.
struct TInstallerFolder {
  TScratchFolder Folder{"packagedescription"};
  const std::string Stub = Folder.Write("stub", "program", 7);
  const fs::path Temp = Folder.Path() / "work" / "user" / "tmp";

  // What the scratch folder holds besides the temporary folder's contents.
  std::set<fs::path> Outside() const {
    std::set<fs::path> paths;
    for (auto entry = fs::recursive_directory_iterator(Folder.Path()); entry != fs::recursive_directory_iterator();
         ++entry) {
      paths.insert(entry->path());
      if (entry->path() == Temp) entry.disable_recursion_pending();
    }
    return paths;
  }

  TPackageInfo Start(const std::string& installer) const {
    fs::remove_all(Temp);
    fs::create_directories(Temp);
    TMessageCounter view;
    const TPackageInfo info = LoadPackageDescription(TResourceStore(installer), Temp.string() + "/", view);
    if (view.Messages != 0) __builtin_trap();
    return info;
  }
};

// An overridden value is never emptied; any other stays as it was.
void CheckOverride(const std::string& plain, const std::string& branded) {
  if (!plain.empty() && branded.empty()) __builtin_trap();
}
void CheckKept(const std::string& plain, const std::string& branded) {
  if (plain != branded) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TInstallerFolder installer;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t descriptionEnd = input.find('\0');
  const std::string description = input.substr(0, descriptionEnd);

  TResourceWriter plainWriter;
  plainWriter.AddBytes("CEND", "INI", description);
  const std::string plainSetup = installer.Folder.Prefix() + "plain-setup";
  plainWriter.WriteInstaller(installer.Stub, plainSetup);
  const TPackageInfo plain = installer.Start(plainSetup);
  const std::string copy = installer.Temp.string() + "/cRc.in";
  if (plain.DescriptionPath != copy || ReadWholeFile(copy) != description) __builtin_trap();
  if (descriptionEnd == std::string::npos) return 0;

  const size_t settingsEnd = input.find('\0', descriptionEnd + 1);
  const std::string settings = input.substr(descriptionEnd + 1, settingsEnd - descriptionEnd - 1);
  const std::string extraName = settingsEnd == std::string::npos ? "" : input.substr(settingsEnd + 1);
  TResourceWriter brandedWriter;
  brandedWriter.AddBytes("CEND", "INI", description);
  brandedWriter.AddFile("UISETUPRES", kRcData,
                        BrandingArchive(installer.Folder, settings,
                                        settingsEnd == std::string::npos ? nullptr : &extraName));
  const std::string brandedSetup = installer.Folder.Prefix() + "setup";
  brandedWriter.WriteInstaller(installer.Stub, brandedSetup);
  const std::set<fs::path> before = installer.Outside();
  const TPackageInfo branded = installer.Start(brandedSetup);
  if (installer.Outside() != before) __builtin_trap();

  CheckOverride(plain.fAppSimpleName, branded.fAppSimpleName);
  CheckOverride(plain.fAppName, branded.fAppName);
  CheckOverride(plain.fAppCompany, branded.fAppCompany);
  CheckOverride(plain.fAppWebsite, branded.fAppWebsite);
  CheckOverride(plain.fAppDirName, branded.fAppDirName);
  CheckKept(plain.fAppVersion, branded.fAppVersion);
  CheckKept(plain.fAppExe, branded.fAppExe);
  CheckKept(plain.fAppExe1, branded.fAppExe1);
  CheckKept(plain.fAppType, branded.fAppType);
  CheckKept(plain.DescriptionPath, branded.DescriptionPath);
  return 0;
}
