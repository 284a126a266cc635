#include <windows.h>

#include <stdexcept>

#include "host/TConsoleLoop.h"

struct TConsoleLoop::TWaiter {
  // Auto-reset: a wait that it ends clears it.
  HANDLE WakeEvent = nullptr;
};

TConsoleLoop::TConsoleLoop() : Waiter(std::make_unique<TWaiter>()) {
  Waiter->WakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (Waiter->WakeEvent == nullptr) throw std::runtime_error("CreateEvent failed");
}

TConsoleLoop::~TConsoleLoop() { CloseHandle(Waiter->WakeEvent); }

void TConsoleLoop::Wake() { SetEvent(Waiter->WakeEvent); }

void TConsoleLoop::WaitAndRunTasks(std::chrono::milliseconds wait) {
  WaitForSingleObject(Waiter->WakeEvent, static_cast<DWORD>(wait.count()));
  RunTasks();
}
