#include "db/TWriterQueue.h"

#include <map>

namespace {

TMutex QueuesLock;
// A queue lives while a session of its file holds it.
std::map<std::string, std::weak_ptr<TWriterQueue>> Queues GUARDED_BY(QueuesLock);

}  // namespace

std::shared_ptr<TWriterQueue> TWriterQueue::ForFile(const std::string& fileKey) {
  TMutexLock guard(QueuesLock);
  for (auto it = Queues.begin(); it != Queues.end();) {
    it = it->second.expired() ? Queues.erase(it) : std::next(it);
  }
  std::shared_ptr<TWriterQueue> queue = Queues[fileKey].lock();
  if (!queue) {
    queue = std::make_shared<TWriterQueue>();
    Queues[fileKey] = queue;
  }
  return queue;
}

bool TWriterQueue::Acquire(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  TMutexLock guard(LineLock);
  if (!Taken && Line.empty()) {
    Taken = true;
    return true;
  }
  const auto waiter = Line.emplace(Line.end());
  while (!waiter->Turn) {
    if (!LineLock.WaitUntil(waiter->Wake, deadline) && !waiter->Turn) {
      Line.erase(waiter);
      return false;
    }
  }
  // The turn was handed over: Taken stays set.
  Line.erase(waiter);
  return true;
}

void TWriterQueue::Release() {
  TMutexLock guard(LineLock);
  if (Line.empty()) {
    Taken = false;
    return;
  }
  Line.front().Turn = true;
  Line.front().Wake.notify_one();
}
