// Any file taken for the branding module "OemRes.dll" is read as the
// installer reads it: the icons "ScIcon" and "PosIcon" out of its RCDATA
// resources, each then made the icon of a program. Neither step reads
// beyond a file; a name matches without regard to ASCII case; and an icon
// written for a program is a one-image icon holding the first image of the
// icon found.
#include <cstddef>
#include <cstdint>
#include <string>

#include "TScratchFolder.h"
#include "installer/ExeIcons.h"
#include "installer/ResourceModule.h"

namespace {

constexpr size_t kIconHeaderSize = 6;
constexpr size_t kIconEntrySize = 16;

uint32_t Get32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

std::string Put32(uint32_t value) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(value >> shift & 0xFF);
  return bytes;
}

// The folder of the module, the icons and the program they are for.
struct TInstallFolder {
  TScratchFolder Folder{"moduleresource"};
  const std::string Program = Folder.Write("DINE.exe", "program", 7);
};

void CheckIcon(const TInstallFolder& install, const std::string& module, const std::string& name,
               const std::string& otherCase) {
  std::string icon;
  const bool found = ReadModuleResource(module, kRtRcData, name, icon);
  std::string again;
  if (ReadModuleResource(module, kRtRcData, otherCase, again) != found || again != icon) __builtin_trap();
  if (!found) return;

  const std::string iconFile = install.Folder.Write(name + ".ico", icon.data(), icon.size());
  if (!ReplaceExeIcon(iconFile, install.Program)) return;
  // The first directory entry's description, its size, and its image at the
  // offset right after the one-entry directory.
  const uint32_t imageSize = Get32(icon, kIconHeaderSize + 8);
  const uint32_t imageOffset = Get32(icon, kIconHeaderSize + 12);
  const std::string expected = std::string("\0\0\1\0\1\0", kIconHeaderSize) + icon.substr(kIconHeaderSize, 8) +
                               Put32(imageSize) + Put32(kIconHeaderSize + kIconEntrySize) +
                               icon.substr(imageOffset, imageSize);
  if (ReadWholeFile(ProgramIconPath(install.Program)) != expected) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TInstallFolder install;
  const std::string module = install.Folder.Write("OemRes.dll", data, size);
  CheckIcon(install, module, "ScIcon", "scicon");
  CheckIcon(install, module, "PosIcon", "POSICON");
  return 0;
}
