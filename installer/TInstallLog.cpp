#include "installer/TInstallLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/GbkText.h"
#include "platform/ReadRegularFile.h"
#include "platform/ReplaceFileInFolder.h"

const char* const kInstallLogName = "install.dl";
const char* const kInstallSumsName = "install.sums";

namespace {

const char kLinePrefix[] = "File";
// "install.sums" lines of the folders the install made outside its folder.
const char kCreatedFolderKey[] = "Folder=";

// "install.sums" lines: "File" + n + "=" + size + "," + CRC-32 in eight hex
// digits + "," + path, GBK with CRLF ends. The path comes last so that any
// byte of it but a line break can be kept.
std::string SumLine(int number, const TFileSum& sum, const std::string& path) {
  char fields[40];
  std::snprintf(fields, sizeof fields, "%llu,%08X,", static_cast<unsigned long long>(sum.Size),
                static_cast<unsigned>(sum.Crc32));
  return kLinePrefix + std::to_string(number) + "=" + fields + path;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The log and its sums lie in a folder that another account may own: a
// link, a pipe or anything else that is no regular file reads as missing.
std::string ReadWhole(const std::string& gbkPath, bool& readable) {
  const std::optional<std::string> bytes = ReadRegularFile(GbkToUtf8(gbkPath));
  readable = bytes.has_value();
  return bytes.value_or(std::string());
}

// Replaces the file rather than writing into it, so that a link, a pipe or
// a hard link to a file elsewhere planted under its name is never written
// through.
bool ReplaceFile(const std::string& gbkPath, const std::string& bytes) {
  const std::string folder = FolderOf(gbkPath);
  return ReplaceFileInFolder(folder.empty() ? "." : GbkToUtf8(folder), GbkToUtf8(NameOf(gbkPath)), bytes, 0644);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// "File" + decimal number + "=": the number and the text after "=".
bool SplitNumbered(const std::string& line, int& number, std::string& rest) {
  const size_t prefix = sizeof kLinePrefix - 1;
  if (line.compare(0, prefix, kLinePrefix) != 0) return false;
  size_t at = prefix;
  long value = 0;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9' && value < 100000000) {
    value = value * 10 + (line[at] - '0');
    ++at;
  }
  if (at == prefix || at >= line.size() || line[at] != '=') return false;
  number = static_cast<int>(value);
  rest = line.substr(at + 1);
  return true;
}

bool ParseSum(const std::string& text, TFileSum& sum, std::string& path) {
  const size_t first = text.find(',');
  const size_t second = first == std::string::npos ? first : text.find(',', first + 1);
  if (second == std::string::npos || second - first != 9) return false;
  char* end = nullptr;
  const std::string size = text.substr(0, first);
  if (size.empty() || size.find_first_not_of("0123456789") != std::string::npos) return false;
  sum.Size = std::strtoull(size.c_str(), &end, 10);
  const std::string crc = text.substr(first + 1, 8);
  if (crc.find_first_not_of("0123456789ABCDEF") != std::string::npos) return false;
  sum.Crc32 = static_cast<uint32_t>(std::strtoul(crc.c_str(), &end, 16));
  path = text.substr(second + 1);
  return !path.empty();
}

// The sums of files this process has summed, by file (device and inode),
// with the size and times they had then: an install saves its log more than
// once (the first time before its links are made, and in its record as
// root), and a file unchanged since (same size, modification and change
// time) is not read again.
struct TKnownSum {
  off_t Size = 0;
  timespec Modified{};
  timespec Changed{};
  TFileSum Sum;
};
std::mutex KnownSumsLock;
std::map<std::pair<dev_t, ino_t>, TKnownSum> KnownSums;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

std::optional<TFileSum> TInstallLog::SumOfInstalled(const std::string& path) {
  const int fd = open(GbkToUtf8(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat before {};
  std::optional<TFileSum> sum;
  if (fstat(fd, &before) == 0 && S_ISREG(before.st_mode)) {
    const std::pair<dev_t, ino_t> file{before.st_dev, before.st_ino};
    {
      std::lock_guard<std::mutex> guard(KnownSumsLock);
      const auto known = KnownSums.find(file);
      if (known != KnownSums.end() && known->second.Size == before.st_size &&
          SameTime(known->second.Modified, before.st_mtim) && SameTime(known->second.Changed, before.st_ctim)) {
        sum = known->second.Sum;
      }
    }
    if (!sum) {
      sum = SumOfOpenFile(fd);
      struct stat after {};
      // A file that changed while it was read is not kept.
      if (sum && fstat(fd, &after) == 0 && SameTime(after.st_ctim, before.st_ctim)) {
        std::lock_guard<std::mutex> guard(KnownSumsLock);
        KnownSums[file] = {before.st_size, before.st_mtim, before.st_ctim, *sum};
      }
    }
  }
  close(fd);
  return sum;
}

void TInstallLog::Clear() {
  Entries.clear();
  Paths.clear();
  Counter = 0;
}

void TInstallLog::Add(const std::string& path, bool existedOutsideInstallFolder) {
  Entries.push_back(kLinePrefix + std::to_string(Counter) + "=" + path + (existedOutsideInstallFolder ? "Y" : "N"));
  Paths.push_back(path);
  ++Counter;
}

bool TInstallLog::SaveToFile(const std::string& path) const {
  std::string log;
  for (const auto& line : Entries) log += line + "\r\n";
  if (!ReplaceFile(path, log)) return false;
  // Taken now, after every step has written its files (the program INI
  // settings included), so the sums are of the files as installed. A path
  // with a line break has no sum: such a line is never the file it seems.
  std::string sums;
  for (size_t n = 0; n < Paths.size(); ++n) {
    if (Paths[n].find_first_of("\r\n") != std::string::npos) continue;
    const std::optional<TFileSum> sum = SumOfInstalled(Paths[n]);
    if (sum) sums += SumLine(static_cast<int>(n), *sum, Paths[n]) + "\r\n";
  }
  for (const std::string& folder : CreatedFolders) {
    if (folder.find_first_of("\r\n") == std::string::npos) sums += kCreatedFolderKey + folder + "\r\n";
  }
  return ReplaceFile(FolderOf(path) + kInstallSumsName, sums);
}

void TInstallLog::AddCreatedFolder(const std::string& path) { CreatedFolders.push_back(path); }

std::vector<std::string> TInstallLog::ReadCreatedFolders(const std::string& path) {
  bool readable = false;
  std::vector<std::string> folders;
  for (const auto& line : SplitLines(ReadWhole(FolderOf(path) + kInstallSumsName, readable))) {
    if (line.rfind(kCreatedFolderKey, 0) == 0 && line.size() > std::strlen(kCreatedFolderKey))
      folders.push_back(line.substr(std::strlen(kCreatedFolderKey)));
  }
  return folders;
}

std::vector<TLoggedFile> TInstallLog::ReadSavedLog(const std::string& path) {
  bool readable = false;
  const std::string log = ReadWhole(path, readable);
  if (!readable) return {};
  std::map<int, std::pair<TFileSum, std::string>> sums;
  for (const auto& line : SplitLines(ReadWhole(FolderOf(path) + kInstallSumsName, readable))) {
    int number = 0;
    std::string rest, sumPath;
    TFileSum sum;
    if (SplitNumbered(line, number, rest) && ParseSum(rest, sum, sumPath)) sums[number] = {sum, sumPath};
  }
  std::vector<TLoggedFile> files;
  for (const auto& line : SplitLines(log)) {
    TLoggedFile file;
    std::string rest;
    if (!SplitNumbered(line, file.Number, rest) || rest.size() < 2) continue;
    const char flag = rest.back();
    if (flag != 'Y' && flag != 'N') continue;
    file.Path = rest.substr(0, rest.size() - 1);
    file.ExistedOutsideInstallFolder = flag == 'Y';
    const auto found = sums.find(file.Number);
    if (found != sums.end() && found->second.second == file.Path) file.Sum = found->second.first;
    files.push_back(file);
  }
  return files;
}

std::optional<TFileSum> TInstallLog::SumOf(const std::string& path) {
  const int fd = open(GbkToUtf8(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<TFileSum> sum = SumOfOpenFile(fd);
  close(fd);
  return sum;
}

std::optional<TFileSum> TInstallLog::SumOfOpenFile(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  TFileSum sum;
  uLong crc = crc32(0L, Z_NULL, 0);
  char buffer[65536];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(count));
    sum.Size += static_cast<uint64_t>(count);
  }
  sum.Crc32 = static_cast<uint32_t>(crc);
  return sum;
}
