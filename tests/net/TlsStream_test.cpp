#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "net/TStreamSock.h"
#include "net/TTlsContext.h"
#include "tests/common/TTestCertificates.h"

namespace {

// Both ends of one TLS connection on loopback, made with TStreamSock alone:
// Server is the accepted side after its handshake, Client the connecting
// side that verified the server.
class TlsStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Certificates = std::make_unique<TTestCertificates>(); }
  static void TearDownTestSuite() { Certificates.reset(); }

  void SetUp() override {
    TStreamSock listener;
    listener.BindTo = "127.0.0.1";
    ASSERT_TRUE(listener.Listen(0, 4, false));
    auto serverContext = TTlsContext::ForServer(
        {Certificates->Server().Certificate.string(), Certificates->Server().Key.string(),
         Certificates->Ca().Certificate.string()});
    auto accepted = std::async(std::launch::async, [&] {
      for (int i = 0; i < 4000 && !listener.AcceptInto(Server); ++i) {
      }
      std::string reason;
      return Server && Server->StartTlsAccept(serverContext, reason) && Server->CompleteTlsHandshake(5000, reason);
    });
    TNewConnect target;
    target.Address = "127.0.0.1";
    target.Port = listener.LocalPort();
    target.UseNagle = false;
    ASSERT_TRUE(Client.ConnectTo(target));
    std::string reason;
    const auto clientContext =
        TTlsContext::ForClient({Certificates->BranchOne().Certificate.string(), Certificates->BranchOne().Key.string(),
                                Certificates->Ca().Certificate.string()});
    ASSERT_TRUE(Client.StartTlsClient(clientContext, "127.0.0.1", reason)) << reason;
    ASSERT_TRUE(accepted.get());
    EXPECT_EQ(Server->TlsPeerName(), "Branch One");
    EXPECT_EQ(Client.TlsPeerName(), "hubsvc HQ");
  }

  static std::unique_ptr<TTestCertificates> Certificates;
  std::unique_ptr<TStreamSock> Server;
  TStreamSock Client;
};

std::unique_ptr<TTestCertificates> TlsStreamTest::Certificates;

// count bytes of a pattern that shows any byte lost, doubled or moved.
std::string Pattern(size_t count, size_t seed) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + seed * 13 + i / 251) & 0xff);
  return bytes;
}

}  // namespace

TEST_F(TlsStreamTest, QueuedWritesToAReaderThatStopsArriveWholeAndInOrder) {
  // Written without waiting while the client reads nothing: the socket fills
  // and the rest is kept, until the backlog passes its limit.
  constexpr size_t kLimit = 1 << 20;
  std::string expected;
  for (size_t part = 0; Server->Backlog() <= kLimit; ++part) {
    ASSERT_LT(part, 1000u);
    const std::string bytes = Pattern(48 * 1024 + part, part);
    expected += bytes;
    const bool kept = Server->QueueParts({bytes}, kLimit);
    EXPECT_EQ(kept, Server->Backlog() <= kLimit);
  }
  // The client reads again; what was kept goes out, then a last write.
  const std::string last = Pattern(100000, 99);
  expected += last;
  auto received = std::async(std::launch::async, [&] { return Client.ReadString(static_cast<int>(expected.size())); });
  EXPECT_EQ(Server->WriteParts({last}), static_cast<int>(last.size()));
  const std::string got = received.get();
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST_F(TlsStreamTest, PresenceAndReadTimeOutsBehaveAsOnPlainConnections) {
  // An idle peer is there; bytes it sent are kept for the next read.
  EXPECT_TRUE(Server->PeerPresent());
  Client.WriteInteger(4711);
  for (int i = 0; i < 200 && Server->CharactersToRead() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(Server->PeerPresent());
  EXPECT_EQ(Server->ReadInteger(), 4711);

  // A read that times out leaves the connection usable.
  Server->SetTimeouts(200);
  EXPECT_EQ(Server->ReadInteger(), -1);
  EXPECT_TRUE(Server->LastReadTimeout());
  EXPECT_TRUE(Server->Connected());
  Client.WriteInteger(815);
  EXPECT_EQ(Server->ReadInteger(), 815);

  // A peer that said goodbye is gone, and the connection ends.
  Client.CloseGraceful();
  bool gone = false;
  for (int i = 0; i < 400 && !gone; ++i) {
    gone = !Server->PeerPresent();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(gone);
  EXPECT_EQ(Server->ReadInteger(), -1);
  EXPECT_FALSE(Server->Connected());
}

TEST_F(TlsStreamTest, ShutdownFromAnotherThreadEndsABlockedRead) {
  Server->SetTimeouts(0);  // no time-out: only the shutdown can end the read
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Server->Shutdown();
  });
  EXPECT_EQ(Server->ReadInteger(), -1);
  stopper.join();
}

// A large body arrives in TLS records of 16 KiB, each a short read: the
// counted read waits on the socket for the next one, without a pause per
// record (4 096 records of 64 MiB, whose pauses alone would take over 4 s).
TEST_F(TlsStreamTest, ALargeBodyIsReadWithoutAPausePerRecord) {
  constexpr size_t kBody = 64u << 20;
  const std::string body = Pattern(kBody, 5);
  Server->OutputBufferSize = TBlockSizeFlags::bsfHUGE;
  std::thread sender([&] { Server->WriteBuffer(body.data(), static_cast<int>(body.size())); });
  const auto start = std::chrono::steady_clock::now();
  const std::string received = Client.ReadString(static_cast<int>(kBody));
  const auto took = std::chrono::steady_clock::now() - start;
  sender.join();
  EXPECT_TRUE(received == body);
  EXPECT_LT(took, std::chrono::seconds(3));
}
