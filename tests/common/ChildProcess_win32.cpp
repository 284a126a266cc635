// CreateProcessW with the standard streams on inherited file handles. The
// process's handle is kept, by its id, until WaitFor takes its exit code.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "platform/WideText.h"
#include "tests/common/ChildProcess.h"

namespace {

std::mutex ProcessesLock;
std::map<pid_t, HANDLE> Processes;  // under ProcessesLock

// One argument as the C runtime of the child reads it back: in quotes when
// it holds a space, a tab or a quote or is empty, with the backslashes
// before a quote (or the closing one) doubled.
std::wstring QuotedArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

std::wstring NameOf(std::wstring_view entry) {
  std::wstring name(entry.substr(0, entry.find(L'=', 1)));
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
  return name;
}

// The test's environment with extraEnvironment put over it; Windows
// compares the names without case.
std::wstring EnvironmentBlock(const std::vector<std::string>& extraEnvironment) {
  std::vector<std::wstring> extra;
  std::vector<std::wstring> names;
  for (const std::string& entry : extraEnvironment) {
    extra.push_back(Utf8ToWide(entry));
    names.push_back(NameOf(extra.back()));
  }
  std::wstring block;
  for (const std::wstring& entry : extra) block.append(entry).push_back(L'\0');
  wchar_t* inherited = GetEnvironmentStringsW();
  for (const wchar_t* entry = inherited; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring name = NameOf(entry);
    if (std::find(names.begin(), names.end(), name) == names.end()) block.append(entry).push_back(L'\0');
  }
  FreeEnvironmentStringsW(inherited);
  block.push_back(L'\0');
  return block;
}

// A file handle the child inherits. The tests name the empty input as POSIX
// does.
HANDLE InheritedFile(const std::filesystem::path& path, bool writing) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const std::wstring name = path == "/dev/null" ? L"NUL" : path.wstring();
  const HANDLE file = CreateFileW(name.c_str(), writing ? GENERIC_WRITE : GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                  writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  return file;
}

}  // namespace

pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& input,
            const std::filesystem::path& output, const std::filesystem::path& errors,
            const std::vector<std::string>& extraEnvironment) {
  std::wstring commandLine;
  for (const std::string& arg : args) {
    if (!commandLine.empty()) commandLine += L' ';
    commandLine += QuotedArgument(Utf8ToWide(arg));
  }
  std::wstring environment = EnvironmentBlock(extraEnvironment);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = InheritedFile(input, false);
  startup.hStdOutput = InheritedFile(output, true);
  startup.hStdError = InheritedFile(errors, true);
  PROCESS_INFORMATION process{};
  const std::wstring program = Utf8ToWide(args.at(0));
  // A console of its own, hidden, for StopChild's Ctrl+C to reach it alone
  // (and to reach it at all where the test has none).
  startup.dwFlags |= STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  const BOOL started =
      CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_CONSOLE, environment.data(), nullptr, &startup, &process);
  CloseHandle(startup.hStdInput);
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  if (!started) throw std::runtime_error("cannot start " + args[0]);
  CloseHandle(process.hThread);
  const pid_t pid = static_cast<pid_t>(process.dwProcessId);
  std::lock_guard<std::mutex> guard(ProcessesLock);
  Processes[pid] = process.hProcess;
  return pid;
}

namespace {

// The started child's handle; with take, it leaves the list (the caller
// closes it).
HANDLE ProcessOf(pid_t pid, bool take) {
  std::lock_guard<std::mutex> guard(ProcessesLock);
  const auto found = Processes.find(pid);
  if (found == Processes.end()) throw std::logic_error("no process " + std::to_string(pid) + " was started");
  const HANDLE process = found->second;
  if (take) Processes.erase(found);
  return process;
}

}  // namespace

int WaitFor(pid_t pid, std::chrono::seconds limit) {
  const HANDLE process = ProcessOf(pid, true);
  const DWORD limitMs = static_cast<DWORD>(std::chrono::milliseconds(limit).count());
  if (WaitForSingleObject(process, limitMs) != WAIT_OBJECT_0) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    ADD_FAILURE() << "process " << pid << " did not end within " << limit.count() << " s";
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  // An exception status (0xC0000005 and its kind) is a crash.
  if ((code & 0xC0000000u) == 0xC0000000u) {
    ADD_FAILURE() << "process " << pid << " crashed with status 0x" << std::hex << code;
  }
  return static_cast<int>(code);
}

namespace {

std::mutex ConsoleLock;  // the test's console, borrowed by StopChild

// The test takes the Ctrl+C it sends while attached to a child's console.
BOOL WINAPI IgnoreControlEvent(DWORD) { return TRUE; }

}  // namespace

// The test attaches to the child's console for the time of the event, then
// goes back to its own (where it had one). A child whose console cannot be
// reached is ended at once, and WaitFor reads its exit code 1.
void StopChild(pid_t pid) {
  std::lock_guard<std::mutex> guard(ConsoleLock);
  static const BOOL handled = SetConsoleCtrlHandler(IgnoreControlEvent, TRUE);
  FreeConsole();
  const bool sent = handled && AttachConsole(static_cast<DWORD>(pid)) && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  FreeConsole();
  AttachConsole(ATTACH_PARENT_PROCESS);
  if (!sent) TerminateProcess(ProcessOf(pid, false), 1);
}

void KillChild(pid_t pid) {
  const HANDLE process = ProcessOf(pid, true);
  TerminateProcess(process, 1);
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
}

bool HasEnded(pid_t pid) { return WaitForSingleObject(ProcessOf(pid, false), 0) == WAIT_OBJECT_0; }
