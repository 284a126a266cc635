#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/FileSystemPath.h"
#include "platform/WideText.h"
#include "tools/ProgramEnvironment.h"

namespace {

UINT OutputCodePageBefore = 0;

// The console's code page belongs to the console, which outlives the
// program: it gets its own back.
void RestoreOutputCodePage() { SetConsoleOutputCP(OutputCodePageBefore); }

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // Without the wide form the narrow one is all there is.
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(WideToUtf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

std::optional<std::string> Utf8Variable(const char* name) {
  const std::wstring wideName(name, name + std::char_traits<char>::length(name));
  if (const wchar_t* value = _wgetenv(wideName.c_str())) return WideToUtf8(value);
  return std::nullopt;
}

void UseBinaryStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  OutputCodePageBefore = GetConsoleOutputCP();
  if (OutputCodePageBefore != 0 && OutputCodePageBefore != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    std::atexit(RestoreOutputCodePage);
  }
}

bool ErrorsGoToTerminal() {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // A console answers its mode; a file, a pipe or NUL does not.
  if (!GetConsoleMode(error, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

std::string SecretFileRefusal(const std::string& name, const std::string& path) {
  std::error_code error;
  // A link, or any other reparse point, is no regular file here.
  const std::filesystem::file_status status = std::filesystem::symlink_status(FileSystemPath(path), error);
  if (error) return "cannot read " + name + " " + path + ": " + error.message();
  if (status.type() != std::filesystem::file_type::regular) return name + " " + path + " is no regular file";
  return std::string();
}
