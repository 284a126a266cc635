#include "platform/ReplaceFileInFolder.h"

#include <windows.h>

#include <algorithm>

#include "platform/TFileReplacement.h"
#include "platform/WideText.h"

namespace {

// Closes the handle on every path out of a rewrite.
class THandle {
 public:
  explicit THandle(HANDLE handle) : Handle(handle) {}
  ~THandle() {
    if (Valid()) CloseHandle(Handle);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;

  bool Valid() const { return Handle != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return Handle; }

 private:
  HANDLE Handle;
};

bool ReadAll(HANDLE file, std::string& bytes) {
  char buffer[4096];
  for (;;) {
    DWORD count = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &count, nullptr)) return false;
    if (count == 0) return true;
    bytes.append(buffer, count);
  }
}

// Writes bytes from the file's start and cuts off what lies past them.
bool OverwriteAll(HANDLE file, const std::string& bytes) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
  for (size_t done = 0; done < bytes.size();) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 0x40000000));
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return SetEndOfFile(file);
}

}  // namespace

bool ReplaceFileInFolder(const std::string& folder, const std::string& name, const std::string& bytes, mode_t mode,
                         const std::optional<TFileOwner>&) {
  TFileReplacement file(folder, name);
  return file.FolderOpened() && file.Create(mode) && file.Write(bytes) && file.Commit();
}

bool RewriteFileInPlace(const std::string& path, const std::string& bytes, const std::optional<mode_t>&) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused
  // with anything else that is no plain file.
  const THandle file(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  // A second link may be one another account made to a file not its own.
  if (GetFileType(file.Get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.Get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      info.nNumberOfLinks != 1) {
    return false;
  }
  std::string before;
  if (!ReadAll(file.Get(), before)) return false;
  if (OverwriteAll(file.Get(), bytes) && FlushFileBuffers(file.Get())) return true;
  if (OverwriteAll(file.Get(), before)) FlushFileBuffers(file.Get());
  return false;
}
