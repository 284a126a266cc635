#include "platform/SystemHelpers.h"

#include <windows.h>

#include <stdio.h>

#include <string>

#include "platform/ProgramFolders.h"
#include "platform/WideText.h"

namespace {

const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// The most streams the C run-time allows at once: 8 192 in the universal
// run-time, 2 048 in the older one.
const int kStreamLimits[] = {8192, 2048};

}  // namespace

std::string AppPath() {
  const std::wstring program = Utf8ToWide(ProgramFile());
  const size_t separator = program.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return std::string();
  // The folder keeps the separator before the program's name.
  return WideToGbk(program.substr(0, separator + 1));
}

void SetAutoRun(const std::string& name, const std::string& value) {
  // A text with a NUL in it would be cut short by the registry.
  if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) return;
  HKEY run = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_SET_VALUE, &run) != ERROR_SUCCESS) return;
  const std::wstring wideName = GbkToWide(name);
  const std::wstring wideValue = GbkToWide(value);
  // REG_SZ counts its bytes with the terminating NUL.
  RegSetValueExW(run, wideName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wideValue.c_str()),
                 static_cast<DWORD>((wideValue.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(run);
}

void ReturnFreedMemory() {
  // The C run-time's malloc draws on the process heap; compacting it gives
  // its free pages back.
  HeapCompact(GetProcessHeap(), 0);
}

void RaiseOpenFileLimit() {
  for (const int limit : kStreamLimits) {
    if (_setmaxstdio(limit) == limit) return;
  }
}
