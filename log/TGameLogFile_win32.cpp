#include "log/TGameLogFile.h"

#include <windows.h>

#include "platform/WideText.h"

namespace {

HANDLE FileOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::intptr_t TGameLogFile::OpenForAppending(const std::string& fileName) {
  // A handle with the right to append and not to write elsewhere puts every
  // write at the current end. Other processes may read, write and remove
  // the file meanwhile, as on POSIX systems; child processes do not
  // inherit the handle.
  const HANDLE file = CreateFileW(Utf8ToWide(fileName).c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(file);
}

TGameLogFile::~TGameLogFile() {
  if (FileHandle >= 0) CloseHandle(FileOf(FileHandle));
}

void TGameLogFile::WriteLine(const std::string& text) {
  std::string record = text;
  record += '\r';
  size_t written = 0;
  while (written < record.size()) {
    DWORD count = 0;
    if (!WriteFile(FileOf(FileHandle), record.data() + written, static_cast<DWORD>(record.size() - written), &count,
                   nullptr) ||
        count == 0) {
      return;  // a lost record is not worth failing the caller for
    }
    written += count;
  }
}
