#include "db/TWriterQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/TMutex.h"

using namespace std::chrono_literals;

// Writers that line up one after the other get their turns in that order,
// whatever the scheduler does when a turn ends.
TEST(WriterQueue, TurnsGoInTheOrderOfArrival) {
  TWriterQueue queue;
  ASSERT_TRUE(queue.Acquire(1s));
  TMutex orderLock;
  std::vector<int> order;
  std::vector<std::thread> writers;
  for (int i = 0; i < 6; ++i) {
    writers.emplace_back([&, i] {
      ASSERT_TRUE(queue.Acquire(10s));
      {
        TMutexLock guard(orderLock);
        order.push_back(i);
      }
      queue.Release();
    });
    // Each writer is waiting before the next one arrives.
    std::this_thread::sleep_for(30ms);
  }
  queue.Release();
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// A writer that stops waiting gives its place up: the ones behind it are
// not held back when its turn would have come.
TEST(WriterQueue, GivenUpPlacesAreSkipped) {
  TWriterQueue queue;
  ASSERT_TRUE(queue.Acquire(1s));
  std::atomic<bool> impatientGaveUp = false;
  std::thread impatient([&] { impatientGaveUp = !queue.Acquire(50ms); });
  std::this_thread::sleep_for(20ms);
  std::atomic<bool> patientServed = false;
  std::thread patient([&] {
    patientServed = queue.Acquire(10s);
    queue.Release();
  });
  impatient.join();
  EXPECT_TRUE(impatientGaveUp);
  queue.Release();
  patient.join();
  EXPECT_TRUE(patientServed);
  EXPECT_TRUE(queue.Acquire(0ms));
}

TEST(WriterQueue, OneQueuePerFile) {
  auto first = TWriterQueue::ForFile("1:100");
  EXPECT_EQ(TWriterQueue::ForFile("1:100"), first);
  EXPECT_NE(TWriterQueue::ForFile("1:101"), first);
}
