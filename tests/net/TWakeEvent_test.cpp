#include "net/TWakeEvent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

bool Readable(const TWakeEvent& event, std::chrono::microseconds wait) {
  sockets::TWaitEntry entry{event.Handle()};
  return sockets::WaitForSockets({&entry, 1}, wait) > 0 && entry.Ready;
}

}  // namespace

TEST(TWakeEvent, SignalWakesAWaitOnAnotherThreadAndStaysUntilCleared) {
  TWakeEvent event;
  EXPECT_FALSE(Readable(event, 0us));
  std::thread signaller([&] {
    std::this_thread::sleep_for(100ms);
    event.Signal();
  });
  EXPECT_TRUE(Readable(event, std::chrono::microseconds(10s)));
  signaller.join();
  EXPECT_TRUE(Readable(event, 0us));
  event.Clear();
  EXPECT_FALSE(Readable(event, 0us));
}

// Signals nobody clears never block the signaller, and one Clear takes them
// all.
TEST(TWakeEvent, ManySignalsNeverBlockAndOneClearTakesThem) {
  TWakeEvent event;
  for (int i = 0; i < 20000; ++i) event.Signal();
  EXPECT_TRUE(Readable(event, 0us));
  event.Clear();
  EXPECT_FALSE(Readable(event, 0us));
}
