#include "net/SocketCalls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/WinsockError.h"

using namespace std::chrono_literals;

namespace {

uint32_t Loopback() {
  uint32_t host = 0;
  EXPECT_TRUE(sockets::ParseDottedQuad("127.0.0.1", host));
  return host;
}

// A loopback connection made of the calls under test: both ends block, as an
// accepted connection does.
class SocketCallsPair : public ::testing::Test {
 protected:
  void SetUp() override {
    const TSocketHandle listener = sockets::OpenSocket(false);
    ASSERT_NE(listener, kNoSocket);
    ASSERT_TRUE(sockets::BindAndListen(listener, {Loopback(), 0}, 1));
    Far = sockets::OpenSocket(false);
    ASSERT_EQ(sockets::StartConnect(Far, {Loopback(), sockets::LocalPort(listener)}), wsa::kNoError);
    sockets::TAddress peer;
    Near = sockets::Accept(listener, peer);
    sockets::CloseSocket(listener);
    ASSERT_NE(Near, kNoSocket);
  }
  void TearDown() override {
    if (Near != kNoSocket) sockets::CloseSocket(Near);
    if (Far != kNoSocket) sockets::CloseSocket(Far);
  }

  TSocketHandle Near = kNoSocket;
  TSocketHandle Far = kNoSocket;
};

}  // namespace

// Addresses are read as the Windows parser reads them, on every platform.
TEST(SocketCalls, ParseAddressReadsTheShortForms) {
  struct {
    const char* text;
    const char* expected;  // null: no address
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"}, {"127.1", "127.0.0.1"},          {"10.1.2", "10.1.0.2"},
      {"10.65536", "10.1.0.0"},   {"255.255.255.255", "255.255.255.255"}, {"1.2.3.4.5", nullptr},
      {"256.1.1.1", nullptr},     {"1..2", nullptr},
  };
  for (const auto& c : cases) {
    uint32_t host = 0;
    const bool parsed = sockets::ParseAddress(c.text, host);
    EXPECT_EQ(parsed, c.expected != nullptr) << c.text;
    if (parsed && c.expected != nullptr) {
      EXPECT_EQ(sockets::FormatHost(host), c.expected) << c.text;
    }
  }
}

// A peek never waits on a blocking socket, and leaves what it saw to be read.
TEST_F(SocketCallsPair, PeekDoesNotWaitNorConsume) {
  char bytes[8];
  int status = 0;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(sockets::Peek(Near, bytes, sizeof bytes, true, status), -1);
  EXPECT_EQ(status, wsa::kWouldBlock);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);

  const std::string_view sent[] = {"ab"};
  ASSERT_EQ(sockets::SendNow(Far, sent, true), 2);
  sockets::TWaitEntry entry{Near};
  ASSERT_EQ(sockets::WaitForSockets({&entry, 1}, 5s), 1);
  EXPECT_EQ(sockets::Peek(Near, bytes, sizeof bytes, true, status), 2);
  EXPECT_EQ(sockets::Receive(Near, bytes, sizeof bytes), 2);
  EXPECT_EQ(std::string(bytes, 2), "ab");

  sockets::ShutdownSocket(Far, sockets::TShutdownSide::Sending);
  ASSERT_EQ(sockets::WaitForSockets({&entry, 1}, 5s), 1);
  EXPECT_EQ(sockets::Peek(Near, bytes, sizeof bytes, true, status), 0);
}

// A peer that stops reading fills the buffers: the send that does not wait
// then says so at once, and the socket still blocks for the calls that do
// wait (a receive keeps to its time-out).
TEST_F(SocketCallsPair, SendNowOnAFullSocketAnswersAtOnceAndTheSocketStillBlocks) {
  sockets::SetTimeouts(Near, 300);
  const std::string chunk(64 * 1024, 'x');
  const std::string_view pieces[] = {chunk, chunk};
  long result = 0;
  for (int i = 0; i < 10000 && (result = sockets::SendNow(Near, pieces, true)) > 0; ++i) {
  }
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(sockets::SendNow(Near, pieces, true), -1);
  const int status = sockets::LastError();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 250ms);
  EXPECT_TRUE(status == wsa::kWouldBlock || status == wsa::kTimedOut) << status;

  char byte;
  const auto waitStart = std::chrono::steady_clock::now();
  EXPECT_EQ(sockets::Receive(Near, &byte, 1), -1);
  EXPECT_EQ(sockets::LastError(), wsa::kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - waitStart, 250ms);
}

// A connect that the peer refuses ends the wait for it, and says why.
TEST(SocketCalls, RefusedConnectEndsTheWait) {
  const TSocketHandle closed = sockets::OpenSocket(false);
  ASSERT_TRUE(sockets::BindAndListen(closed, {Loopback(), 0}, 1));
  const uint16_t port = sockets::LocalPort(closed);
  sockets::CloseSocket(closed);

  const TSocketHandle handle = sockets::OpenSocket(false);
  sockets::SetBlocking(handle, false);
  int status = sockets::StartConnect(handle, {Loopback(), port});
  if (status == wsa::kInProgress) {
    sockets::TWaitEntry entry{handle, true};
    EXPECT_EQ(sockets::WaitForSockets({&entry, 1}, 5s), 1);
    EXPECT_TRUE(entry.Ready);
    status = sockets::ConnectOutcome(handle);
  }
  EXPECT_EQ(status, wsa::kConnectionRefused);
  sockets::CloseSocket(handle);
}
