#include "net/TSocketPoller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "net/TWakeEvent.h"

namespace {

std::vector<uint64_t> WaitNow(TSocketPoller& poller, size_t room = 8) {
  std::vector<uint64_t> ready(room);
  ready.resize(poller.Wait(ready, 0));
  std::sort(ready.begin(), ready.end());
  return ready;
}

}  // namespace

// Wake events stand for sockets that are readable once signalled.
TEST(TSocketPoller, ReportsTheIdsOfReadySocketsByInterest) {
  std::array<TWakeEvent, 3> events;
  TSocketPoller poller;
  for (uint64_t id = 0; id < events.size(); ++id) poller.Add(events[id].Handle(), 10 + id, TSocketInterest::Read);
  EXPECT_EQ(WaitNow(poller), std::vector<uint64_t>{});

  events[0].Signal();
  events[2].Signal();
  EXPECT_EQ(WaitNow(poller), (std::vector<uint64_t>{10, 12}));

  poller.Change(events[2].Handle(), 12, TSocketInterest::None);
  EXPECT_EQ(WaitNow(poller), std::vector<uint64_t>{10});
  poller.Change(events[2].Handle(), 22, TSocketInterest::Read);
  EXPECT_EQ(WaitNow(poller), (std::vector<uint64_t>{10, 22}));

  poller.Remove(events[0].Handle());
  EXPECT_EQ(WaitNow(poller), std::vector<uint64_t>{22});
}

// More sockets ready than one wait reports: each is reported in turn, none
// is passed over for good.
TEST(TSocketPoller, ReportsEveryReadySocketWhenOneWaitHasRoomForOne) {
  std::array<TWakeEvent, 3> events;
  TSocketPoller poller;
  for (uint64_t id = 0; id < events.size(); ++id) {
    poller.Add(events[id].Handle(), id, TSocketInterest::Read);
    events[id].Signal();
  }
  std::vector<uint64_t> seen;
  for (int turn = 0; turn < 3; ++turn) {
    const std::vector<uint64_t> ready = WaitNow(poller, 1);
    ASSERT_EQ(ready.size(), 1u);
    seen.push_back(ready[0]);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<uint64_t>{0, 1, 2}));
}

TEST(TSocketPoller, WaitsForWritableSockets) {
  // An event's handle is writable while it can take more.
  TWakeEvent event;
  TSocketPoller poller;
  poller.Add(event.Handle(), 7, TSocketInterest::Write);
  EXPECT_EQ(WaitNow(poller), std::vector<uint64_t>{7});
}
