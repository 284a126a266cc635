#include "host/TWindowPoster.h"

#include <utility>

TWindowPoster::~TWindowPoster() = default;

void TWindowPoster::Post(std::function<void()> task) {
  bool wake = false;
  {
    TMutexLock guard(TasksLock);
    Tasks.push_back(std::move(task));
    wake = !WakePending;
    WakePending = true;
  }
  // Called by name, so that nothing of ours crosses threads inside Qt: the
  // tasks themselves pass under our lock.
  if (wake) QMetaObject::invokeMethod(this, "RunTasks", Qt::QueuedConnection);
}

void TWindowPoster::RunTasks() {
  std::deque<std::function<void()>> tasks;
  {
    TMutexLock guard(TasksLock);
    tasks.swap(Tasks);
    WakePending = false;
  }
  for (auto& task : tasks) task();
}
