#include "host/TConsoleWorker.h"

#include <utility>

TConsoleWorker::TConsoleWorker(TConsolePoster& poster) : Poster(poster), Thread([this] { Work(); }) {}

TConsoleWorker::~TConsoleWorker() {
  {
    TMutexLock guard(StepsLock);
    Ending = true;
    Steps.clear();
  }
  StepsChanged.notify_all();
  Thread.join();
  Alive.reset();
}

void TConsoleWorker::Run(TStep step) {
  {
    TMutexLock guard(StepsLock);
    Steps.push_back(std::move(step));
  }
  StepsChanged.notify_all();
}

void TConsoleWorker::Pause(std::chrono::milliseconds length) {
  const auto deadline = std::chrono::steady_clock::now() + length;
  TMutexLock guard(StepsLock);
  while (!Ending && StepsLock.WaitUntil(StepsChanged, deadline)) {
  }
}

void TConsoleWorker::Work() {
  const std::weak_ptr<int> alive = Alive;
  for (;;) {
    TStep step;
    {
      TMutexLock guard(StepsLock);
      while (!Ending && Steps.empty()) StepsLock.Wait(StepsChanged);
      if (Ending) return;
      step = std::move(Steps.front());
      Steps.pop_front();
    }
    std::function<void()> continuation;
    try {
      continuation = step();
    } catch (...) {
      // A step reports its failures in its result; nothing may end the worker.
    }
    if (continuation) {
      Poster.Post([alive, continuation = std::move(continuation)] {
        if (!alive.expired()) continuation();
      });
    }
  }
}
