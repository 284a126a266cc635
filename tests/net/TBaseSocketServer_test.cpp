#include "net/TBaseSocketServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "net/StreamErrors.h"
#include "net/StreamPacking.h"
#include "tests/common/TAddressSpaceLimit.h"
#include "tests/common/TRawPeer.h"
#include "net/IntegerFrame.h"

namespace {

// A framing object on a loopback port whose connections run the test's
// handler; the handler's outcome (a value or the error it raised) comes back
// through Outcome.
class FramingTest : public ::testing::Test {
 protected:
  using THandler = std::function<std::string(TBaseSocketServer&, TClientThread&)>;

  void Serve(THandler handler) {
    Handler = std::move(handler);
    Server.Core->OnNewConnect = [this](TClientThread& connection) {
      try {
        Outcome.set_value(Handler(Server, connection));
      } catch (const EStreamError& error) {
        Outcome.set_value(std::string("EStreamError: ") + error.what());
      } catch (const std::exception& error) {
        Outcome.set_value(std::string("other: ") + error.what());
      }
    };
    Server.Core->ServerPort = 0;
    Server.Core->Start();
    ASSERT_TRUE(Server.Core->WaitUntilListening());
    Peer = std::make_unique<TRawPeer>(Server.Core->ListeningPort());
  }

  std::string Result() {
    auto future = Outcome.get_future();
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "no outcome";
    return future.get();
  }

  TBaseSocketServer Server{0};
  THandler Handler;
  std::promise<std::string> Outcome;
  std::unique_ptr<TRawPeer> Peer;
};

}  // namespace

TEST_F(FramingTest, WritesTheDesignedBytes) {
  Serve([](TBaseSocketServer& server, TClientThread& connection) {
    server.SendCode(1001, connection);
    server.SendCode(-1, connection);
    server.SendCode(9999, connection);
    server.SendText("", connection);
    server.SendText("OK", connection);
    std::string empty;
    server.SendPackedStream(empty, connection);
    server.SendRawStream("raw", connection);
    return std::string("sent");
  });
  const std::string expected("\x00\x00\x03\xE9"
                             "\xFF\xFF\xFF\xFF"
                             "\x00\x00\x27\x0F"
                             "\x00\x00\x00\x00"
                             "\x00\x00\x00\x02OK"
                             "\x00\x00\x00\x00"
                             "\x00\x00\x00\x03raw",
                             33);
  EXPECT_EQ(Peer->Receive(expected.size()), expected);
  EXPECT_EQ(Result(), "sent");
}

TEST_F(FramingTest, PackedStreamFrameAndStreamLeftPacked) {
  Serve([](TBaseSocketServer& server, TClientThread& connection) {
    std::string stream = "abc";
    int packedSize = server.SendPackedStream(stream, connection);
    return std::to_string(packedSize) + ":" + std::to_string(stream.size());
  });
  int32_t count = Peer->ReceiveInteger();
  std::string body = Peer->Receive(static_cast<size_t>(count));
  EXPECT_EQ(body.substr(0, 10), std::string("\x03\x00\x00\x00\x00\x00\x00\x00\x78\x01", 10));
  EXPECT_EQ(Result(), std::to_string(count) + ":" + std::to_string(count));
  UnpackStream(body);
  EXPECT_EQ(body, "abc");
}

TEST_F(FramingTest, ReadsTextsAndStreams) {
  Serve([](TBaseSocketServer& server, TClientThread& connection) {
    std::string packed, raw;
    std::string text = server.ReadText(connection);
    int unpackedSize = server.ReadPackedStream(packed, connection);
    int rawSize = server.ReadRawStream(raw, connection);
    std::string empty = "left over";
    server.ReadPackedStream(empty, connection);
    return text + "|" + packed + "|" + std::to_string(unpackedSize) + "|" + raw + "|" + std::to_string(rawSize) +
           "|" + empty;
  });
  std::string packed = "select * from tbl_posInfo";
  PackStream(packed);
  Peer->SendText("总部");
  Peer->SendInteger(static_cast<int32_t>(packed.size()));
  Peer->Send(packed);
  Peer->SendText("blob\x01\x02");
  Peer->SendInteger(0);
  EXPECT_EQ(Result(), "总部|select * from tbl_posInfo|25|blob\x01\x02|6|");
}

TEST_F(FramingTest, TextArrivingInTwoPieces) {
  Serve([](TBaseSocketServer& server, TClientThread& connection) { return server.ReadText(connection); });
  Peer->Send(PutInteger(10) + "hello");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Peer->Send("world");
  EXPECT_EQ(Result(), "helloworld");
}

TEST_F(FramingTest, ResetMidTextReadsEmpty) {
  Serve([](TBaseSocketServer& server, TClientThread& connection) {
    return "[" + server.ReadText(connection) + "]";
  });
  Peer->Send(PutInteger(10) + "hello");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Peer->Reset();
  EXPECT_EQ(Result(), "[]");
}

TEST_F(FramingTest, MinusOneLengthDiscardsWaitingBytes) {
  Serve([](TBaseSocketServer& server, TClientThread& connection) {
    std::string first = server.ReadText(connection);
    return "[" + first + "]" + std::to_string(connection.Socket->CharactersToRead());
  });
  Peer->Send(PutInteger(-1) + std::string(20000, 'q'));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string result = Result();
  // At most 16 384 of the waiting bytes are consumed.
  ASSERT_EQ(result.substr(0, 2), "[]");
  EXPECT_GE(std::stoi(result.substr(2)), 20000 - 16384);
}

TEST_F(FramingTest, RawStreamCutShortRaises) {
  Serve([](TBaseSocketServer& server, TClientThread& connection) {
    std::string stream = "untouched";
    try {
      server.ReadRawStream(stream, connection);
    } catch (const EStreamError&) {
      if (stream != "untouched") return std::string("stream changed");
      throw;
    }
    return std::string("no error");
  });
  Peer->Send(PutInteger(1000) + std::string(600, 'r'));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Peer->Close();
  EXPECT_EQ(Result().rfind("EStreamError", 0), 0u);
}

TEST_F(FramingTest, NegativeStreamLengthRaises) {
  Serve([](TBaseSocketServer& server, TClientThread& connection) {
    std::string stream;
    server.ReadPackedStream(stream, connection);
    return std::string("no error");
  });
  Peer->SendInteger(-5);
  EXPECT_EQ(Result().rfind("EStreamError", 0), 0u);
}

TEST_F(FramingTest, DamagedPackedStreamRaises) {
  Serve([](TBaseSocketServer& server, TClientThread& connection) {
    std::string stream;
    server.ReadPackedStream(stream, connection);
    return std::string("no error");
  });
  std::string packed(200, 'x');
  PackStream(packed);
  packed.resize(packed.size() - 6);
  Peer->SendInteger(static_cast<int32_t>(packed.size()));
  Peer->Send(packed);
  EXPECT_EQ(Result().rfind("EStreamError", 0), 0u);
}

// A peer that announces 2 GiB and sends next to nothing must not make the
// server reserve it: under a cap of 256 MiB more address space, sizing the
// stream to the claim would end in bad_alloc instead of the stream error.
TEST_F(FramingTest, HugeAnnouncedStreamCostsOnlyWhatArrives) {
  Serve([](TBaseSocketServer& server, TClientThread& connection) {
    TAddressSpaceLimit cap(256u << 20);
    std::string stream;
    server.ReadRawStream(stream, connection);
    return std::string("no error");
  });
  Peer->Send(PutInteger(0x7FFFFFFF) + "only a few bytes");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Peer->Close();
  EXPECT_EQ(Result().rfind("EStreamError", 0), 0u);
}

TEST_F(FramingTest, WritesToAClosedConnectionReportWithoutRaising) {
  Serve([](TBaseSocketServer& server, TClientThread& connection) {
    char byte;
    connection.Socket->ReadBuffer(&byte, 1);  // sees the close, closes the socket
    std::string stream = "data";
    return std::to_string(server.SendCode(1, connection)) + "," + std::to_string(server.SendText("OK", connection)) +
           "," + std::to_string(server.SendRawStream(stream, connection));
  });
  Peer->Close();
  EXPECT_EQ(Result(), "0,0,4");
}

// The same for a text frame: a claimed length is no reason to allocate it.
TEST_F(FramingTest, HugeAnnouncedTextCostsOnlyWhatArrives) {
  Serve([](TBaseSocketServer& server, TClientThread& connection) {
    TAddressSpaceLimit cap(256u << 20);
    return "[" + server.ReadText(connection) + "]";
  });
  Peer->Send(PutInteger(0x73657274) + "only a few bytes");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Peer->Close();
  EXPECT_EQ(Result(), "[]");
}
