#include "host/TSingleInstance.h"

#include <windows.h>

#include <exception>
#include <thread>

#include "host/ConsoleMode.h"
#include "platform/WideText.h"

struct TSingleInstance::THold {
  // "Local\<title>": the user's session, where the title is looked for.
  std::wstring Name;
  // The title held: the first instance's for as long as it runs.
  HANDLE Mutex = nullptr;
  // Set by a second start; the listener shows the console for it.
  HANDLE ShowEvent = nullptr;
  // Set when this object ends, so that the listener does too.
  HANDLE EndEvent = nullptr;
  std::thread Listener;
};

namespace {

void CloseIfOpen(HANDLE& handle) {
  if (handle != nullptr) CloseHandle(handle);
  handle = nullptr;
}

// The first instance's: a console shown for each time a second start asks,
// until end is set.
void ShowOnRequest(HANDLE show, HANDLE end) {
  const HANDLE handles[] = {end, show};
  while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    try {
      RequestConsoleShown();
    } catch (const std::exception&) {
      // Out of memory: this request is lost, a later one may pass.
    }
  }
}

}  // namespace

TSingleInstance::TSingleInstance(const std::string& title) : Hold(std::make_unique<THold>()) {
  Hold->Name = L"Local\\" + GbkToWide(title);
}

TSingleInstance::~TSingleInstance() {
  if (Hold->Listener.joinable()) {
    SetEvent(Hold->EndEvent);
    Hold->Listener.join();
  }
  CloseIfOpen(Hold->EndEvent);
  CloseIfOpen(Hold->ShowEvent);
  CloseIfOpen(Hold->Mutex);
}

bool TSingleInstance::Acquire() {
  // The event before the mutex: a second start that finds the mutex finds
  // the event too. (Objects of one namespace need names of their own.)
  Hold->ShowEvent = CreateEventW(nullptr, FALSE, FALSE, (Hold->Name + L" console").c_str());
  Hold->Mutex = CreateMutexW(nullptr, FALSE, Hold->Name.c_str());
  if (Hold->Mutex == nullptr) return true;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    if (Hold->ShowEvent != nullptr) SetEvent(Hold->ShowEvent);
    CloseIfOpen(Hold->ShowEvent);
    CloseIfOpen(Hold->Mutex);
    return false;
  }
  Hold->EndEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (Hold->ShowEvent == nullptr || Hold->EndEvent == nullptr) return true;
  Hold->Listener = std::thread(ShowOnRequest, Hold->ShowEvent, Hold->EndEvent);
  return true;
}
