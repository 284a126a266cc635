#include "installer/ExeIcons.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/GbkText.h"
#include "platform/ReplaceFileInFolder.h"

namespace {

const size_t kHeaderSize = 6;
const size_t kEntrySize = 16;
// Width, height, colour count, reserved, planes and bit count: the part of
// a directory entry that describes the image, before its size and offset.
const size_t kEntryDescriptionSize = 8;
const mode_t kIconMode = 0644;

uint32_t Get16(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

uint32_t Get32(const std::string& bytes, size_t at) { return Get16(bytes, at) | Get16(bytes, at + 2) << 16; }

void Put32(std::string& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

std::string ProgramIconPath(const std::string& program) { return program + ".ico"; }

bool ReplaceExeIcon(const std::string& iconFile, const std::string& program) {
  std::ifstream in(GbkToUtf8(iconFile), std::ios::binary);
  if (!in) return false;
  const std::string icon((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reserved 0, type 1 (icon), at least one image; the first entry's size
  // and offset are claims checked against the file's real length.
  if (icon.size() < kHeaderSize + kEntrySize || Get16(icon, 0) != 0 || Get16(icon, 2) != 1 || Get16(icon, 4) == 0) {
    return false;
  }
  const uint32_t imageSize = Get32(icon, kHeaderSize + kEntryDescriptionSize);
  const uint32_t imageOffset = Get32(icon, kHeaderSize + kEntryDescriptionSize + 4);
  if (imageSize == 0 || imageOffset > icon.size() || imageSize > icon.size() - imageOffset) return false;
  std::error_code error;
  if (!std::filesystem::is_regular_file(GbkToUtf8(program), error)) return false;

  std::string image;
  image += std::string("\0\0\1\0\1\0", kHeaderSize);
  image += icon.substr(kHeaderSize, kEntryDescriptionSize);
  Put32(image, imageSize);
  Put32(image, static_cast<uint32_t>(kHeaderSize + kEntrySize));
  image += icon.substr(imageOffset, imageSize);

  // Written aside and renamed, so a failure never leaves half an icon, and
  // a link planted beside the program is replaced, never written through.
  const std::filesystem::path target(GbkToUtf8(ProgramIconPath(program)));
  return ReplaceFileInFolder(target.parent_path().empty() ? "." : target.parent_path().string(),
                             target.filename().string(), image, kIconMode);
}

bool FileWriteTime(const std::string& file, std::chrono::system_clock::time_point& time) {
  struct stat info {};
  if (stat(GbkToUtf8(file).c_str(), &info) != 0) return false;
  time = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  return true;
}

void SetFileWriteTime(const std::string& file, std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(time));
  std::tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return;
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return;
  // The MS-DOS time keeps seconds / 2; going back to a file time in local
  // time and then to universal time is what mktime does.
  local.tm_sec -= local.tm_sec % 2;
  local.tm_isdst = -1;
  const std::time_t rounded = std::mktime(&local);
  if (rounded == -1) return;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {rounded, 0}};
  utimensat(AT_FDCWD, GbkToUtf8(file).c_str(), times, 0);
}
