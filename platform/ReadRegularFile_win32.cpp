#include "platform/ReadRegularFile.h"

#include <windows.h>

#include "platform/WideText.h"

std::optional<std::string> ReadRegularFile(const std::string& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than what it
  // points at; a folder does not open without backup semantics. The type
  // is then checked on what was opened, so nothing can be swapped in
  // between.
  const HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> bytes;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
    bytes.emplace();
    char buffer[65536];
    for (;;) {
      DWORD count = 0;
      if (!ReadFile(file, buffer, sizeof buffer, &count, nullptr)) {
        bytes.reset();
        break;
      }
      if (count == 0) break;
      bytes->append(buffer, count);
    }
  }
  CloseHandle(file);
  return bytes;
}

bool OthersMayRead(const std::string&) { return false; }
