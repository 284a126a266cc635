#include "platform/TFileReplacement.h"

#include <windows.h>

#include "platform/WideText.h"

namespace {

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// An ordinary file: neither a folder nor a reparse point (a link).
bool IsPlainFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Windows also reads "\" as a separator and ":" as the start of a stream.
bool IsWindowsEntry(const std::string& name) { return name.find_first_of("\\:") == std::string::npos; }

std::wstring FolderOf(const std::string& folder) {
  std::wstring wide = Utf8ToWide(folder);
  if (!IsFolder(wide)) return std::wstring();
  if (wide.back() != L'\\' && wide.back() != L'/') wide += L'\\';
  return wide;
}

}  // namespace

TFileReplacement::TFileReplacement(const std::string& folder, std::string name)
    : Folder(IsOneEntry(name) && IsWindowsEntry(name) && !folder.empty() ? FolderOf(folder) : std::wstring()),
      Name(std::move(name)) {}

TFileReplacement::~TFileReplacement() {
  if (File != nullptr) CloseHandle(File);
  if (!Temporary.empty() && !Committed) DeleteFileW((Folder + Utf8ToWide(Temporary)).c_str());
}

bool TFileReplacement::FolderOpened() const { return !Folder.empty(); }

bool TFileReplacement::Create(mode_t) {
  if (!FolderOpened() || File != nullptr || !Temporary.empty()) return false;
  // CREATE_NEW refuses any name that exists, a link (even a dangling one)
  // included, so the file is one no one else chose.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = TemporaryName();
    const HANDLE file = CreateFileW((Folder + Utf8ToWide(candidate)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      Temporary = candidate;
      File = file;
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

bool TFileReplacement::Write(const char* data, size_t size) {
  if (File == nullptr) return false;
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(File, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

bool TFileReplacement::Commit(bool sync) {
  if (File == nullptr || Committed) return false;
  const bool synced = !sync || FlushFileBuffers(File);
  const bool closed = CloseHandle(File);
  File = nullptr;
  if (!synced || !closed) return false;
  const std::wstring temporary = Folder + Utf8ToWide(Temporary);
  const std::wstring target = Folder + Utf8ToWide(Name);
  // A file in the place keeps its attributes and security through
  // ReplaceFileW; anything else (nothing, a link) is replaced by the rename
  // itself, never followed.
  Committed = (IsPlainFile(target) &&
               ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                            nullptr)) ||
              MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  return Committed;
}
