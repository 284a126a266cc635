// The relay's HQ look-up against a scripted directory on loopback: branch
// programs that need the HQ at once share one look-up, and a failed
// connection is forgotten without waiting for a look-up under way.
#include "tools/THqLocator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TScriptedEndpoint.h"
#include "net/ProtocolCodes.h"
#include "tools/ERmoError.h"
#include "tools/TRelayLog.h"

namespace {

using namespace std::chrono_literals;

constexpr int kAnswerDelayMs = 1500;

// A locator for account "hq" on port 5483 whose one directory knows no
// address for it and says so after kAnswerDelayMs.
class HqLocatorTest : public ::testing::Test {
 protected:
  HqLocatorTest()
      : Directory("127.0.0.1", 0, protocol::kAccepted, "", kAnswerDelayMs),
        Locator("hq", 5483, {{"127.0.0.1", Directory.Port()}}, Log) {}

  // Locate on a thread of its own: the host, or the failure's text.
  std::future<std::string> LocateAsync() {
    return std::async(std::launch::async, [this] {
      try {
        return Locator.Locate().Host;
      } catch (const ERmoError& error) {
        return std::string("failed: ") + error.what();
      }
    });
  }

  TScriptedEndpoint Directory;
  TRelayLog Log;
  THqLocator Locator;
};

}  // namespace

// Five branch programs at once, a directory that knows no address: one
// look-up, whose failure every one of them gets, not one look-up each in
// turn.
TEST_F(HqLocatorTest, CallersDuringALookUpShareItsResult) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::future<std::string>> callers;
  for (int i = 0; i < 5; ++i) callers.push_back(LocateAsync());
  for (auto& caller : callers) {
    EXPECT_EQ(caller.get(), "failed: the directory at 127.0.0.1:" + std::to_string(Directory.Port()) +
                                " knows no HQ address for hq");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * std::chrono::milliseconds(kAnswerDelayMs));
  EXPECT_EQ(Directory.Visits(2, 500).size(), 1u);
  // A failure is not kept: the next branch program asks again.
  EXPECT_EQ(LocateAsync().get().substr(0, 7), "failed:");
  EXPECT_EQ(Directory.Visits(2).size(), 2u);
}

// A connection that failed is forgotten at once, while another branch
// program's look-up waits for the directory.
TEST_F(HqLocatorTest, ForgetNeverWaitsForALookUp) {
  auto looking = LocateAsync();
  std::this_thread::sleep_for(200ms);
  const auto start = std::chrono::steady_clock::now();
  Locator.Forget({"127.0.0.1", 5483});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kAnswerDelayMs / 2));
  EXPECT_EQ(looking.wait_for(0ms), std::future_status::timeout);
  looking.get();
}
