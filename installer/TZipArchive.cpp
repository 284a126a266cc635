#include "installer/TZipArchive.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>

#include "installer/TZipReadAhead.h"
#include "platform/GbkText.h"
#include "platform/TDescriptor.h"
#include "platform/TFileReplacement.h"
#include "platform/ReplaceFileInFolder.h"

namespace {

// The caller writes while these read; more than a few would wait for it.
constexpr unsigned kMaxReaders = 4;
constexpr zip_uint16_t kExtendedTimestamp = 0x5455;  // Info-ZIP "UT" extra field
constexpr zip_uint32_t kDosReadOnly = 0x01;

bool IsGbkLead(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Temporary files are ".kitsetup-" plus mkstemp's six letters and digits,
// short so that a target name of the full 255 bytes still has one. Earlier
// runs named them after the target, ".<name>.kitsetup-XXXXXX": a killed one
// may have left such files too.
constexpr std::string_view kTempMark = "kitsetup-";
constexpr size_t kTempRandomLength = 6;

bool IsTempFileName(std::string_view name) {
  if (name.size() < kTempMark.size() + kTempRandomLength + 1 || name.front() != '.') return false;
  std::string_view random = name.substr(name.size() - kTempRandomLength);
  auto letterOrDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!std::all_of(random.begin(), random.end(), letterOrDigit)) return false;
  std::string_view rest = name.substr(0, name.size() - kTempRandomLength);
  if (!rest.ends_with(kTempMark)) return false;
  std::string_view target = rest.substr(1, rest.size() - 1 - kTempMark.size());  // "" or "<name>."
  return target.empty() || (target.size() >= 2 && target.back() == '.');
}

// "\xHH" for a byte that cannot be shown as it is.
std::string EscapedByte(unsigned char byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("\\x") + kDigits[byte >> 4] + kDigits[byte & 0x0F];
}

bool IsGbkText(const std::string& bytes) { return FirstNonGbkOffset(bytes) == std::string::npos; }

// A stored name for messages, in GBK: its characters where GBK holds them,
// every other byte and every control character as "\xHH", so that a
// refused name is named without being changed into another and stays on
// one line.
std::string ShownGbkName(const std::string& name) {
  std::string shown;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80 && !IsControl(c)) {
      shown += name[i];
    } else if (c >= 0x80 && i + 1 < name.size() && IsGbkText(name.substr(i, 2))) {
      shown += name.substr(i++, 2);
    } else if (c >= 0x80 && IsGbkText(name.substr(i, 1))) {
      shown += name[i];
    } else {
      shown += EscapedByte(c);
    }
  }
  return shown;
}

std::string ShownUtf8Name(const std::string& name) {
  std::string shown;
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    std::string character = name.substr(i, length);
    std::string gbk = Utf8ToGbk(character);
    if (IsUtf8(character) && !(c < 0x80 && IsControl(c)) && GbkToUtf8(gbk) == character) {
      shown += gbk;
      i += character.size();
    } else {
      shown += EscapedByte(c);
      ++i;
    }
  }
  return shown;
}

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// The process's umask, read without changing it for longer than the call.
mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}


}  // namespace

void RemoveLeftoverTempFiles(const std::filesystem::path& folder) {
  std::error_code failed;
  for (std::filesystem::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
    std::error_code ignored;
    if (IsTempFileName(it->path().filename().string()) && it->symlink_status(ignored).type() == std::filesystem::file_type::regular)
      std::filesystem::remove(it->path(), ignored);
  }
}

TZipArchive::TZipArchive() = default;

TZipArchive::~TZipArchive() { Close(); }

void TZipArchive::Open(const std::string& archivePath) {
  Close();
  int error = 0;
  zip_t* archive = zip_open(GbkToUtf8(archivePath).c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_error_t detail;
    zip_error_init_with_code(&detail, error);
    std::string message = "无法打开压缩文件 " + archivePath + ": " + zip_error_strerror(&detail);
    zip_error_fini(&detail);
    throw std::runtime_error(message);
  }
  Archive = archive;
  ArchivePath = archivePath;
}

void TZipArchive::Close() {
  if (Archive != nullptr) zip_discard(Archive);
  Archive = nullptr;
  ArchivePath.clear();
}

int TZipArchive::Count() const {
  return Archive == nullptr ? 0 : static_cast<int>(zip_get_num_entries(Archive, 0));
}

TZipArchive::TStoredName TZipArchive::EntryName(unsigned long long index) const {
  const char* raw = zip_get_name(Archive, index, ZIP_FL_ENC_RAW);
  if (raw == nullptr) return {};
  // Archives made on the system the suite comes from store names in its
  // code page (GBK) without marking them; a name marked as UTF-8 (or carried
  // in the UTF-8 extra field) reads the same in strict mode.
  const char* strict = zip_get_name(Archive, index, ZIP_FL_ENC_STRICT);
  TStoredName name{raw, TNameEncoding::Gbk};
  bool ascii = std::all_of(name.Bytes.begin(), name.Bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii && strict != nullptr && name.Bytes == strict) name.Encoding = TNameEncoding::Utf8;
  return name;
}

std::string TZipArchive::SafeRelativeName(const std::string& entryName, TNameEncoding encoding) {
  std::string gbkName = entryName;
  if (encoding == TNameEncoding::Utf8) {
    if (!IsUtf8(entryName)) return {};
    gbkName = Utf8ToGbk(entryName);
    // A character GBK lacks became "?": the name would be another one.
    if (GbkToUtf8(gbkName) != entryName) return {};
  }
  if (!IsGbkText(gbkName)) return {};
  if (std::any_of(gbkName.begin(), gbkName.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); }))
    return {};
  // Folders may be separated by "\" too; a GBK trail byte can equal "\", so
  // walk characters, not bytes.
  std::string name;
  for (size_t i = 0; i < gbkName.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(gbkName[i]);
    if (IsGbkLead(c) && i + 1 < gbkName.size()) {
      name += gbkName[i];
      name += gbkName[++i];
    } else {
      name += c == '\\' ? '/' : gbkName[i];
    }
  }
  if (name.empty() || name[0] == '/') return {};
  // The name in its plain form, without "." and empty parts: the install
  // log then names each file as the uninstaller finds it, and "a/./b" and
  // "a/b" are one file, as the packer sees them. A trailing "/" marks a
  // folder entry and stays.
  std::string plain;
  size_t start = 0;
  while (start < name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part == "..") return {};
    if (!part.empty() && part != ".") plain += (plain.empty() ? "" : "/") + part;
    start = end + 1;
  }
  if (plain.empty()) return {};
  if (plain.size() >= 2 && plain[1] == ':') return {};  // a drive letter, "./" before it or not
  if (name.back() == '/') plain += '/';
  return plain;
}

std::vector<std::string> TZipArchive::RelativeNames() const {
  std::vector<std::string> names;
  if (Archive == nullptr) return names;
  for (const TPlannedEntry& planned : PlanEntries())
    if (planned.Action != TAction::Refuse) names.push_back(planned.Relative);
  return names;
}

bool TZipArchive::Selected(const std::string& fileName) const {
  if (Masks.empty()) return true;
  for (const auto& mask : Masks)
    if (fnmatch(mask.c_str(), fileName.c_str(), FNM_CASEFOLD) == 0) return true;
  return false;
}

std::vector<TZipArchive::TPlannedEntry> TZipArchive::PlanEntries() const {
  std::vector<TPlannedEntry> plan;
  zip_int64_t count = zip_get_num_entries(Archive, 0);
  plan.reserve(static_cast<size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    TPlannedEntry planned;
    planned.Index = static_cast<zip_uint64_t>(i);
    TStoredName stored = EntryName(planned.Index);
    planned.Relative = SafeRelativeName(stored.Bytes, stored.Encoding);
    planned.Name = stored.Encoding == TNameEncoding::Utf8 ? ShownUtf8Name(stored.Bytes) : ShownGbkName(stored.Bytes);
    if (planned.Relative.empty())
      planned.Action = TAction::Refuse;
    else if (planned.Relative.back() == '/')
      planned.Action = TAction::MakeFolder;
    else if (Selected(planned.Relative.substr(planned.Relative.rfind('/') + 1)))
      planned.Action = TAction::Write;
    plan.push_back(std::move(planned));
  }
  return plan;
}

TZipArchive::TResult TZipArchive::Extract() {
  if (Archive == nullptr) throw std::runtime_error("没有打开压缩文件");
  TResult result;
  std::string folder = Destination;
  if (folder.empty() || folder.back() != '/') folder += '/';
  std::vector<TPlannedEntry> plan = PlanEntries();
  FoldersCleared.clear();
  std::vector<zip_uint64_t> files;
  for (const auto& planned : plan)
    if (planned.Action == TAction::Write) files.push_back(planned.Index);
  // Every file entry is read ahead, also the ones the handler or the
  // overwrite rule will keep: those are known only when their turn comes.
  TZipReadAhead readAhead(GbkToUtf8(ArchivePath), Password, std::move(files),
                          std::clamp(std::thread::hardware_concurrency(), 1u, kMaxReaders));
  for (const auto& planned : plan) {
    const std::string& entry = planned.Name;
    const std::string& relative = planned.Relative;
    if (planned.Action == TAction::Refuse) {
      result.Unsafe.push_back(entry);
      if (OnUnsafeEntry) OnUnsafeEntry("压缩文件 " + ArchivePath + " 中的文件名不安全，未解压: " + entry);
      continue;
    }
    if (planned.Action == TAction::MakeFolder) {
      if (RecreateFolders && Masks.empty()) {
        std::error_code failed;
        if (!OpenFolderBelow(GbkToUtf8(folder), GbkToUtf8(folder + relative), failed)) {
          throw std::runtime_error("无法创建文件夹 " + folder + relative + ": " + failed.message());
        }
      }
      continue;
    }
    if (planned.Action == TAction::Pass) continue;
    std::string fileName = relative.substr(relative.rfind('/') + 1);
    std::string target = folder + (RecreateFolders ? relative : fileName);

    bool skip = false;
    if (OnStartUnZip) OnStartUnZip(target, skip);
    if (skip) {
      readAhead.Drop();
      ++result.Skipped;
      continue;
    }
    std::string targetUtf8 = GbkToUtf8(target);
    struct stat existing {};
    if (lstat(targetUtf8.c_str(), &existing) == 0) {
      if (!OverwriteAlways) {
        bool overwrite = false;
        if (OnPromptForOverwrite) OnPromptForOverwrite(target, overwrite);
        if (!overwrite) {
          readAhead.Drop();
          ++result.Skipped;
          continue;
        }
      }
      if (!ReplaceReadOnly && access(targetUtf8.c_str(), W_OK) != 0)
        throw std::runtime_error(SystemError("无法替换只读文件", target));
    }
    if (WriteEntry(readAhead, planned.Index, entry, target, result)) ++result.Extracted;
  }
  return result;
}

bool TZipArchive::WriteEntry(TZipReadAhead& readAhead, unsigned long long index, const std::string& entry,
                             const std::string& target, TResult& result) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(Archive, index, 0, &st) != 0) throw std::runtime_error(zip_strerror(Archive));
  TZipReadAhead::TOpening opening = readAhead.Open();
  if (!opening.Opened) {
    if (opening.ErrorCode == ZIP_ER_WRONGPASSWD || opening.ErrorCode == ZIP_ER_NOPASSWD) {
      result.Locked.push_back(entry);
      return false;
    }
    throw std::runtime_error("无法读取压缩文件 " + ArchivePath + " 中的 " + entry + ": " + opening.ErrorText);
  }

  const std::filesystem::path targetUtf8 = GbkToUtf8(target);
  const std::string parentUtf8 = targetUtf8.parent_path().string();
  // The file is made in its folder as opened: a link planted where a folder
  // of the entry belongs is never followed out of the destination, also
  // when it is put there after the folder was made.
  std::unique_ptr<TDescriptor> parent;
  if (RecreateFolders) {
    std::error_code failed;
    parent = OpenFolderBelow(GbkToUtf8(Destination), parentUtf8, failed);
    if (!parent) throw std::runtime_error("无法创建文件夹 " + target + ": " + failed.message());
  } else {
    parent = std::make_unique<TDescriptor>(open(parentUtf8.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent->Get() < 0) throw std::runtime_error(SystemError("无法创建文件", target));
  }
  RemoveLeftoversOnce(parentUtf8);
  // Removed unless it is renamed over the target, so no half-written file
  // stays behind on any path.
  TFileReplacement temp(parent->Get(), targetUtf8.filename().string());
  if (!temp.Create(0600)) throw std::runtime_error(SystemError("无法创建文件", target));

  zip_uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  zip_uint64_t done = 0;
  int lastPercent = -1;
  for (;;) {
    const char* data = nullptr;
    zip_int64_t got = readAhead.Read(data);
    if (got < 0) {
      // CRC mismatch, bad deflate data, or a password that passed the
      // one-byte check but is wrong: the half-written copy goes with the
      // temporary file, and the file already installed stays as it was, so
      // a damaged update never removes a working program.
      result.Damaged.push_back(entry);
      return false;
    }
    if (got == 0) break;
    if (!temp.Write(data, static_cast<size_t>(got)))
      throw std::runtime_error(SystemError("无法写入文件", target));
    done += static_cast<zip_uint64_t>(got);
    int percent = size == 0 ? 100 : static_cast<int>(done * 100 / size);
    if (percent != lastPercent && OnFilePercentDone) OnFilePercentDone(percent);
    lastPercent = percent;
  }
  if (lastPercent != 100 && OnFilePercentDone) OnFilePercentDone(100);

  // Permissions: the Unix mode when the archive carries one; otherwise the
  // usual mode for new files, without write bits for a DOS read-only entry.
  zip_uint8_t opsys = ZIP_OPSYS_DOS;
  zip_uint32_t attributes = 0;
  zip_file_get_external_attributes(Archive, index, 0, &opsys, &attributes);
  mode_t mode = 0666 & ~CurrentUmask();
  mode_t unixMode = static_cast<mode_t>(attributes >> 16);
  if (opsys == ZIP_OPSYS_UNIX && S_ISREG(unixMode) && (unixMode & 0777) != 0) {
    mode = unixMode & 0777;
  } else if (attributes & kDosReadOnly) {
    mode &= ~static_cast<mode_t>(0222);
  }
  if (fchmod(temp.FileFd(), mode) != 0) throw std::runtime_error(SystemError("无法设置文件属性", target));

  // Modification time: the UTC time of the extended timestamp when present,
  // else the archive's local DOS time as libzip reads it.
  time_t mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : std::time(nullptr);
  zip_uint16_t length = 0;
  const zip_uint8_t* ut = zip_file_extra_field_get_by_id(Archive, index, kExtendedTimestamp, 0, &length, ZIP_FL_LOCAL);
  if (ut == nullptr) ut = zip_file_extra_field_get_by_id(Archive, index, kExtendedTimestamp, 0, &length, ZIP_FL_CENTRAL);
  if (ut != nullptr && length >= 5 && (ut[0] & 1))
    mtime = static_cast<time_t>(static_cast<zip_int32_t>(ut[1] | (ut[2] << 8) | (ut[3] << 16) | (static_cast<zip_uint32_t>(ut[4]) << 24)));
  struct timespec times[2];
  times[0].tv_sec = mtime;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (futimens(temp.FileFd(), times) != 0) throw std::runtime_error(SystemError("无法设置文件时间", target));

  // Renaming over the target replaces it even when it is read-only, and a
  // program still running from the old file keeps its copy. Payload files
  // are not synced one by one, which would cost an install of many small
  // files dearly.
  if (!temp.Commit(false)) throw std::runtime_error(SystemError("无法替换文件", target));
  return true;
}

void TZipArchive::RemoveLeftoversOnce(const std::string& folderUtf8) {
  if (FoldersCleared.insert(folderUtf8).second) RemoveLeftoverTempFiles(folderUtf8);
}

std::string UnzipAllTo(const std::string& archivePath, const std::string& folder) {
  try {
    TZipArchive zip;
    zip.Open(archivePath);
    zip.Destination = folder;
    TZipArchive::TResult result = zip.Extract();
    if (!result.Unsafe.empty()) return "压缩文件中的文件名不安全: " + result.Unsafe.front();
    if (!result.Damaged.empty()) return "压缩文件已损坏: " + result.Damaged.front();
    if (!result.Locked.empty()) return "压缩文件已加密: " + result.Locked.front();
    return "OK";
  } catch (const std::exception& error) {
    return error.what();
  }
}
