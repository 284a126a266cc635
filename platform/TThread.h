// A joinable thread with a chosen stack size: the listener's 499 workers are
// created at once and each gets a modest stack instead of the system's
// default (8 MiB on Linux). Owned by whoever creates it; Join is called by
// one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

class TThread {
 public:
  // Starts body on a new thread; throws std::system_error when the thread
  // cannot be created.
  TThread(std::function<void()> body, size_t stackSize);
  ~TThread();  // joins when not yet joined
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Join();

 private:
  // The body and the system's handle of the running thread; each system's
  // half defines it. Null once joined.
  struct TNative;
  std::unique_ptr<TNative> Native;
};
