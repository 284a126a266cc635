// A joinable thread with a chosen stack size: the listener's 499 workers are
// created at once and each gets a modest stack instead of the default 8 MiB.
// Owned by whoever creates it; Join is called by one thread.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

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
  static void* Run(void* self);

  std::function<void()> Body;
  pthread_t Handle{};
  bool Joinable = false;
};
