// Hands tasks posted by worker threads to the window's thread: they wait in
// a queue of ours under our lock, and a queued call wakes the window's event
// loop to run them in the order posted. Made and destroyed on the window's
// thread; Post from any.
#pragma once

#include <QObject>

#include <deque>
#include <functional>

#include "host/TConsolePoster.h"
#include "platform/TMutex.h"

class TWindowPoster : public QObject, public TConsolePoster {
  Q_OBJECT

 public:
  TWindowPoster() = default;
  ~TWindowPoster() override;  // tasks still queued are dropped unrun

  void Post(std::function<void()> task) override EXCLUDES(TasksLock);

 private:
  Q_INVOKABLE void RunTasks() EXCLUDES(TasksLock);

  TMutex TasksLock;
  std::deque<std::function<void()>> Tasks GUARDED_BY(TasksLock);
  bool WakePending GUARDED_BY(TasksLock) = false;
};
