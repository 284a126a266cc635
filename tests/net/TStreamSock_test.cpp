#include "net/TStreamSock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "platform/WinsockError.h"
#include "tests/common/TRawPeer.h"
#include "tests/common/ThreadCpuTime.h"
#include "net/IntegerFrame.h"
#include "net/ProtocolFrames.h"
#include "TSilentListener.h"

using namespace std::chrono_literals;

TEST(NormaliseAddress, DropsLeadingZerosOfEachPart) {
  struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"010.001.002.003", "10.1.2.3"}, {"127.000.000.001", "127.0.0.1"}, {"10.0.0.1", "10.0.0.1"},
      {"192.168.100.200", "192.168.100.200"}, {"localhost", "localhost"}, {"1.2.3.0", "1.2.3.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseAddress(c.input), c.expected) << c.input;
}

// A listening TStreamSock on a system-chosen loopback port, a raw peer
// connected to it, and the accepted near end under test.
class StreamSockPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Listener.Listen(0, 5, false));
    Peer = std::make_unique<TRawPeer>(Listener.LocalPort());
    for (int i = 0; i < 2000 && !Listener.AcceptInto(Near); ++i) {
    }
    ASSERT_TRUE(Near && Near->ValidSocket());
  }

  TStreamSock Listener;
  std::unique_ptr<TRawPeer> Peer;
  std::unique_ptr<TStreamSock> Near;
};

TEST_F(StreamSockPair, AcceptSetsThePeerAddress) {
  EXPECT_EQ(Near->PeerIPAddress(), "127.0.0.1");
  EXPECT_GT(Near->PeerPort(), 0);
}

// A segment boundary may fall anywhere inside an Integer.
TEST_F(StreamSockPair, IntegerInTwoSegmentsIsGathered) {
  const std::string code = PutInteger(1001) + PutInteger(8290);
  for (size_t split : {1, 2, 3}) {
    std::thread sender([&] {
      Peer->Send(code.substr(0, split));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      Peer->Send(code.substr(split));
    });
    EXPECT_EQ(Near->ReadInteger(), 1001) << split;
    EXPECT_EQ(Near->ReadInteger(), 8290) << split;
    sender.join();
  }
}

// The rest of an Integer must come within the receive time-out; what came
// of an Integer that is never completed is lost.
TEST_F(StreamSockPair, PartialIntegerNeverCompletedFails) {
  Near->SetTimeouts(200);
  Peer->Send(std::string("\x00\x01", 2));
  EXPECT_EQ(Near->ReadInteger(), -1);
  EXPECT_EQ(Near->LastCommandStatus(), wsa::kTimedOut);
  EXPECT_TRUE(Near->Connected());
  Peer->Send(PutInteger(1001));
  EXPECT_EQ(Near->ReadInteger(), 1001);

  Peer->Send(std::string("\x00\x01", 2));
  Peer->Close();
  EXPECT_EQ(Near->ReadInteger(), -1);
  EXPECT_FALSE(Near->Connected());
}

TEST_F(StreamSockPair, CountedReadWaitsForTextInTwoPieces) {
  std::thread sender([&] {
    Peer->Send("ab");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Peer->Send("cde");
  });
  EXPECT_EQ(Near->ReadString(5), "abcde");
  sender.join();
}

TEST_F(StreamSockPair, CountedReadCutByResetIsEmpty) {
  std::thread sender([&] {
    Peer->Send("ab");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Peer->Reset();
  });
  EXPECT_EQ(Near->ReadString(5), "");
  sender.join();
  EXPECT_FALSE(Near->Connected());
}

TEST_F(StreamSockPair, NegativeCountsConsumeAndAnswerEmpty) {
  // -1 drains what is waiting, at most 16 384 bytes.
  Peer->Send(std::string(20000, 'x'));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Near->ReadString(-1), "");
  EXPECT_EQ(Near->CharactersToRead(), 20000 - 16384);
  EXPECT_EQ(Near->ReadString(20000 - 16384).size(), 20000u - 16384u);

  // Any other negative count reads 16 384 bytes as a counted read would.
  Peer->Send(std::string(16384, 'y') + "tail");
  EXPECT_EQ(Near->ReadString(-7), "");
  EXPECT_EQ(Near->ReadString(4), "tail");
}

TEST_F(StreamSockPair, ReceiveTimeOutKeepsTheConnection) {
  Near->SetTimeouts(100);
  EXPECT_EQ(Near->ReadInteger(), -1);
  EXPECT_EQ(Near->LastCommandStatus(), wsa::kTimedOut);
  EXPECT_TRUE(Near->LastReadTimeout());
  EXPECT_TRUE(Near->Connected());
  Peer->SendInteger(8290);
  EXPECT_EQ(Near->ReadInteger(), 8290);
}

// The presence check neither blocks nor consumes: a peer that sent bytes is
// there and its bytes stay; one that closed its sending side or reset is not.
TEST_F(StreamSockPair, PeerPresenceIsSeenWithoutReading) {
  EXPECT_TRUE(Near->PeerPresent());
  Peer->SendInteger(1001);
  for (int i = 0; i < 500 && Near->CharactersToRead() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(Near->PeerPresent());
  EXPECT_EQ(Near->ReadInteger(), 1001);

  Peer->CloseSending();
  for (int i = 0; i < 500 && !Near->Readable(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(Near->PeerPresent());
  EXPECT_TRUE(Near->ValidSocket());  // the session's next read closes it
}

TEST_F(StreamSockPair, ResetPeerIsNotPresent) {
  Peer->Reset();
  for (int i = 0; i < 500 && !Near->Readable(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(Near->PeerPresent());
  EXPECT_EQ(Near->LastCommandStatus(), wsa::kConnectionReset);
}

TEST_F(StreamSockPair, PeerCloseEndsTheConnection) {
  Peer->Close();
  char byte;
  EXPECT_EQ(Near->ReadBuffer(&byte, 1), 0);
  EXPECT_FALSE(Near->ValidSocket());
  EXPECT_FALSE(Near->Connected());
}

TEST_F(StreamSockPair, PeerResetEndsTheConnection) {
  Peer->Reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Near->ReadInteger(), -1);
  EXPECT_EQ(Near->LastCommandStatus(), wsa::kConnectionReset);
  EXPECT_FALSE(Near->Connected());
}

TEST_F(StreamSockPair, DisconnectIsSeenAsReset) {
  Near->Disconnect();
  EXPECT_FALSE(Near->ValidSocket());
  int error = 0;
  EXPECT_EQ(Peer->ReceiveOnce(2000, error), -1);
  EXPECT_EQ(error, ECONNRESET);
}

TEST_F(StreamSockPair, CloseGracefulIsSeenAsClose) {
  Near->WriteString("bye");
  Near->CloseGraceful();
  EXPECT_EQ(Peer->Receive(3), "bye");
  int error = 0;
  EXPECT_EQ(Peer->ReceiveOnce(2000, error), 0);
}

TEST_F(StreamSockPair, WriteBufferSendsEveryChunk) {
  std::string data(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  for (auto chunk : {TBlockSizeFlags::bsfNormal, TBlockSizeFlags::bsfHUGE}) {
    Near->OutputBufferSize = chunk;
    std::string received;
    std::thread reader([&] { received = Peer->Receive(data.size()); });
    EXPECT_EQ(Near->WriteBuffer(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
    reader.join();
    EXPECT_TRUE(received == data);
  }
  EXPECT_EQ(Near->WriteInteger(-1), 4);
  EXPECT_EQ(Peer->Receive(4), "\xFF\xFF\xFF\xFF");
}

// Parts leave as one stream whatever the chunk size and wherever a chunk
// ends: inside a part, at a part's end, or across several small parts.
TEST_F(StreamSockPair, WritePartsKeepsTheirOrderAcrossChunks) {
  std::string large(70000, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 13 + i / 509);
  const std::string head = PutInteger(9999) + PutInteger(static_cast<int32_t>(large.size()));
  const std::string expected = head + large + PutInteger(-1) + "" + "z";
  for (auto chunk : {TBlockSizeFlags::bsfRealSmall, TBlockSizeFlags::bsfNormal, TBlockSizeFlags::bsfHUGE}) {
    Near->OutputBufferSize = chunk;
    std::string received;
    std::thread reader([&] { received = Peer->Receive(expected.size()); });
    EXPECT_EQ(Near->WriteParts({head, large, PutInteger(-1), "", "z"}), static_cast<int>(expected.size()));
    reader.join();
    EXPECT_TRUE(received == expected) << static_cast<int>(chunk);
  }
}

// A read of no bytes is no end of stream, and a negative count never reaches
// the receive call: both leave the connection and what waits on it alone.
TEST_F(StreamSockPair, ReadOfNoBytesOrANegativeCountReceivesNothing) {
  Peer->Send("data");
  ASSERT_TRUE(Near->Readable());
  char buffer[8] = "guard!!";
  EXPECT_EQ(Near->ReadBuffer(buffer, 0), 0);
  EXPECT_TRUE(Near->ValidSocket());
  EXPECT_EQ(Near->ReadBuffer(buffer, -5), -1);
  EXPECT_EQ(Near->LastCommandStatus(), wsa::kInvalid);
  EXPECT_EQ(std::string(buffer), "guard!!");
  EXPECT_EQ(Near->ReadBuffer(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "data");
}

// Held writes leave only when flushed, in their order.
TEST_F(StreamSockPair, HeldWritesLeaveWhenFlushed) {
  Near->HoldWrites();
  EXPECT_EQ(Near->WriteInteger(9999), 4);
  EXPECT_EQ(Near->WriteParts({"ab", "c"}), 3);
  EXPECT_FALSE(Peer->WaitReadable(200));
  EXPECT_TRUE(Near->FlushWrites());
  EXPECT_EQ(Peer->Receive(7), PutInteger(9999) + "abc");
  // After the flush, writes go out at once again.
  Near->WriteString("d");
  EXPECT_EQ(Peer->Receive(1), "d");
}

// Queued writes never wait for a peer that does not read: what the socket
// cannot take is kept, counted against the limit, and sent ahead of later
// writes.
TEST_F(StreamSockPair, QueuedWritesNeverWaitAndKeepTheirOrder) {
  std::string large(8 << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 11 + i / 1021);
  EXPECT_TRUE(Near->QueueParts({large.substr(0, 100), large.substr(100)}, large.size()));
  EXPECT_GT(Near->Backlog(), 0u);
  EXPECT_FALSE(Near->QueueParts({"x"}, Near->Backlog()));
  std::string received;
  std::thread reader([&] { received = Peer->Receive(large.size() + 5, 20000); });
  EXPECT_EQ(Near->WriteParts({"tail"}), 4);
  reader.join();
  EXPECT_EQ(Near->Backlog(), 0u);
  EXPECT_TRUE(received == large + "x" + "tail");
}

// Frames that arrive in one burst are read one after the other out of the
// receive buffer; buffered bytes count as waiting and as a present peer,
// and are still read after the peer has closed.
TEST_F(StreamSockPair, BurstIsReadFrameByFrameAfterThePeerCloses) {
  Peer->Send(PutInteger(2) + PutText("select 1") + PutInteger(110) + PutInteger(3) + "abc");
  Peer->Close();
  EXPECT_EQ(Near->ReadInteger(), 2);
  EXPECT_TRUE(Near->LastReadWhole());
  EXPECT_EQ(Near->CharactersToRead(), 4 + 8 + 4 + 4 + 3);
  EXPECT_TRUE(Near->PeerPresent());
  EXPECT_TRUE(Near->Readable());
  EXPECT_EQ(Near->ReadString(Near->ReadInteger()), "select 1");
  EXPECT_EQ(Near->ReadInteger(), 110);
  EXPECT_EQ(Near->ReadInteger(), 3);
  EXPECT_EQ(Near->ReadString(5), "");
  EXPECT_FALSE(Near->LastReadWhole());
  EXPECT_FALSE(Near->Connected());
  EXPECT_EQ(Near->ReadInteger(), -1);
  EXPECT_FALSE(Near->LastReadWhole());
}

TEST_F(StreamSockPair, WriteToResetPeerClosesTheSocket) {
  Peer->Reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string data(1024 * 1024, 'z');
  int sent = Near->WriteBuffer(data.data(), static_cast<int>(data.size()));
  EXPECT_LT(sent, static_cast<int>(data.size()));
  EXPECT_FALSE(Near->ValidSocket());
  EXPECT_EQ(Near->LastCommandStatus(), wsa::kConnectionReset);
}

// A peer that stops reading fills the buffers: the write fails once the send
// time-out passes without a byte going out, and the connection is closed,
// since part of what was written may be on the wire. A slow peer that keeps
// reading is waited for however long the whole write takes.
TEST_F(StreamSockPair, WriteToAPeerThatStopsReadingFailsAfterTheSendTimeOut) {
  Near->SetTimeouts(1000);
  std::string data(2 * 1024 * 1024, 's');
  std::thread reader([&] {
    std::string received;
    for (size_t have = 0; have < data.size(); have += received.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      received = Peer->Receive(std::min<size_t>(32768, data.size() - have));
      if (received.empty()) break;
    }
  });
  EXPECT_EQ(Near->WriteBuffer(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
  reader.join();

  std::atomic<bool> returned{false};
  int sent = 0;
  std::thread writer([&] {
    sent = Near->WriteBuffer(data.data(), static_cast<int>(data.size()));
    returned = true;
  });
  for (int i = 0; i < 3000 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool failedOnItsOwn = returned;
  if (!failedOnItsOwn) Peer->Reset();  // ends a write that waits for ever
  writer.join();
  EXPECT_TRUE(failedOnItsOwn);
  EXPECT_LT(sent, static_cast<int>(data.size()));
  EXPECT_EQ(Near->LastCommandStatus(), wsa::kTimedOut);
  EXPECT_FALSE(Near->ValidSocket());
  int error = 0;
  while (Peer->ReceiveOnce(2000, error) > 0) {
  }
  EXPECT_EQ(error, ECONNRESET);
}

TEST(StreamSockConnect, ZeroPaddedAddressConnectsWithoutLookup) {
  TStreamSock listener;
  ASSERT_TRUE(listener.Listen(0, 5, true));
  TStreamSock client;
  TNewConnect target;
  target.Port = listener.LocalPort();
  target.UseNagle = false;
  target.Address = "127.000.000.001";
  ASSERT_TRUE(client.ConnectTo(target));
  EXPECT_EQ(client.PeerIPAddress(), "127.0.0.1");
  EXPECT_EQ(client.PeerPort(), listener.LocalPort());

  target.Address = "localhost";
  TStreamSock named;
  EXPECT_TRUE(named.ConnectTo(target));
}

TEST(StreamSockConnect, ShortDottedAddressesReadAsTheWindowsParserReadsThem) {
  TStreamSock listener;
  ASSERT_TRUE(listener.Listen(0, 5, true));
  TNewConnect target;
  target.Port = listener.LocalPort();
  for (const char* address : {"127.1", "127.0.1", "127.000.1", "2130706433"}) {
    target.Address = address;
    TStreamSock client;
    EXPECT_TRUE(client.ConnectTo(target)) << address;
    EXPECT_EQ(client.PeerIPAddress(), "127.0.0.1") << address;
  }
  // What that parser refuses is still refused, before any connect.
  for (const char* address : {"127.1.2.3.4", "256.1", "127.0.65536", "4294967296"}) {
    target.Address = address;
    TStreamSock client;
    EXPECT_FALSE(client.ConnectTo(target)) << address;
    EXPECT_EQ(client.LastCommandStatus(), wsa::kAddressNotAvailable) << address;
  }
}

TEST(StreamSockConnect, RefusedConnectionLeavesNoSocket) {
  TStreamSock probe;
  ASSERT_TRUE(probe.Listen(0, 1, true));
  const uint16_t port = probe.LocalPort();
  probe.CloseGraceful();

  TStreamSock client;
  TNewConnect target;
  target.Port = port;
  target.Address = "127.0.0.1";
  EXPECT_FALSE(client.ConnectTo(target));
  EXPECT_FALSE(client.ValidSocket());
  EXPECT_EQ(client.LastCommandStatus(), wsa::kConnectionRefused);
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.ReadString(3), "");
}

// A host that drops the connection request holds the connect no longer
// than its time-out, not for the system's retries (minutes).
TEST(StreamSockConnect, AHostThatNeverAnswersFailsWithinTheTimeOut) {
  TSilentListener silent;
  TNewConnect target;
  target.Address = "127.0.0.1";
  target.Port = silent.Port();
  target.TimeoutMs = 1000;
  TStreamSock client;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.ConnectTo(target));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(client.LastCommandStatus(), wsa::kTimedOut);
  EXPECT_EQ(SocketErrorText(client.LastCommandStatus()), "Connection timed out");
  EXPECT_FALSE(client.ValidSocket());
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s);
}

// The connect waits without blocking; the connection it makes blocks
// again, so a read waits for the receive time-out.
TEST(StreamSockConnect, AConnectionMadeBlocksAsAsked) {
  TStreamSock listener;
  ASSERT_TRUE(listener.Listen(0, 5, true));
  TNewConnect target;
  target.Address = "127.0.0.1";
  target.Port = listener.LocalPort();
  TStreamSock client;
  ASSERT_TRUE(client.ConnectTo(target));
  client.SetTimeouts(300);
  char byte;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.ReadBuffer(&byte, 1), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_EQ(client.LastCommandStatus(), wsa::kTimedOut);
}

// A socket that does not block answers at once that nothing is there: a
// counted read still waits for its bytes, on the socket, without spinning,
// and no longer than the receive time-out.
TEST(StreamSockRead, CountedReadOnASocketThatDoesNotBlockWaitsOnTheSocket) {
  TStreamSock listener;
  ASSERT_TRUE(listener.Listen(0, 5, true));
  TNewConnect target;
  target.Address = "127.0.0.1";
  target.Port = listener.LocalPort();
  target.UseBlocking = false;
  TStreamSock client;
  ASSERT_TRUE(client.ConnectTo(target));
  std::unique_ptr<TStreamSock> far;
  for (int i = 0; i < 2000 && !listener.AcceptInto(far); ++i) {
  }
  ASSERT_TRUE(far);

  std::thread sender([&] {
    far->WriteString("ab");
    std::this_thread::sleep_for(100ms);
    far->WriteString("cde");
  });
  EXPECT_EQ(client.ReadString(5), "abcde");
  sender.join();

  // Nothing comes: the read ends at the time-out with the connection kept.
  // Should it not, the far end closes after 5 s to end it.
  std::promise<void> read;
  std::thread closer([&, done = read.get_future()] {
    if (done.wait_for(5s) == std::future_status::timeout) far->CloseGraceful();
  });
  client.SetTimeouts(500);
  const long before = ThreadCpuMs();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.ReadString(5), "");
  const auto took = std::chrono::steady_clock::now() - start;
  const long after = ThreadCpuMs();
  read.set_value();
  closer.join();
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 3s);
  EXPECT_FALSE(client.LastReadWhole());
  EXPECT_TRUE(client.LastReadTimeout());
  EXPECT_TRUE(client.Connected());
  EXPECT_LT(after - before, 200);
}

TEST(StreamSockListen, PortInUseReportsAddressInUse) {
  TStreamSock first;
  ASSERT_TRUE(first.Listen(0, 5, false));
  TStreamSock second;
  EXPECT_FALSE(second.Listen(first.LocalPort(), 5, false));
  EXPECT_EQ(second.LastCommandStatus(), wsa::kAddressInUse);
  EXPECT_EQ(SocketErrorText(second.LastCommandStatus()), "Address already in use");
}
