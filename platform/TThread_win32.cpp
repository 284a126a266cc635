#include "platform/TThread.h"

#include <windows.h>

#include <process.h>

#include <cerrno>
#include <system_error>

struct TThread::TNative {
  explicit TNative(std::function<void()> body) : Body(std::move(body)) {}

  // Through the C run-time's own start, so that its per-thread state is set
  // up and given back with the thread.
  static unsigned __stdcall Run(void* self) {
    static_cast<TNative*>(self)->Body();
    return 0;
  }

  std::function<void()> Body;
  HANDLE Handle = nullptr;
};

TThread::TThread(std::function<void()> body, size_t stackSize) {
  auto native = std::make_unique<TNative>(std::move(body));
  // The size reserves the stack's address space; pages are committed as the
  // stack grows, so 499 workers cost what they use.
  const uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stackSize), &TNative::Run, native.get(),
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) throw std::system_error(errno, std::generic_category(), "_beginthreadex");
  native->Handle = reinterpret_cast<HANDLE>(handle);
  Native = std::move(native);
}

TThread::~TThread() { Join(); }

void TThread::Join() {
  if (!Native) return;
  WaitForSingleObject(Native->Handle, INFINITE);
  CloseHandle(Native->Handle);
  Native.reset();
}
