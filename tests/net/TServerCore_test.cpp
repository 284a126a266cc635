#include "net/TServerCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/common/TRawPeer.h"
#include "tests/common/TRecordingMessageBox.h"

namespace {

// Echoes every Integer back plus one until the client goes; records whether
// LoggedIn was clear on entry, then sets it as a login would.
void EchoHandler(TClientThread& worker, std::atomic<int>& runs, std::atomic<int>& loggedInOnEntry) {
  ++runs;
  if (worker.LoggedIn) ++loggedInOnEntry;
  worker.LoggedIn = true;
  TStreamSock& socket = *worker.Socket;
  while (socket.Connected()) {
    int32_t value = socket.ReadInteger();
    if (value != -1) socket.WriteInteger(value + 1);
  }
}

class ServerCoreTest : public ::testing::Test {
 protected:
  void StartCore(int threadCacheSize = 500) {
    Core.ThreadCacheSize = threadCacheSize;
    Core.UseNagle = false;
    Core.OnNewConnect = [this](TClientThread& worker) { EchoHandler(worker, Runs, LoggedInOnEntry); };
    Core.Start();
    ASSERT_TRUE(Core.WaitUntilListening());
    Port = Core.ListeningPort();
  }

  static void AskAndExpect(TRawPeer& peer, int32_t value) {
    peer.SendInteger(value);
    EXPECT_EQ(peer.ReceiveInteger(), value + 1);
  }

  std::atomic<int> Runs{0};
  std::atomic<int> LoggedInOnEntry{0};
  TServerCore Core;
  uint16_t Port = 0;
};

}  // namespace

TEST_F(ServerCoreTest, ServesManyClientsAtOnce) {
  StartCore();
  std::vector<std::unique_ptr<TRawPeer>> peers;
  for (int i = 0; i < 50; ++i) peers.push_back(std::make_unique<TRawPeer>(Port));
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 50; ++i) AskAndExpect(*peers[i], i * 100 + round);
  }
  EXPECT_EQ(Runs, 50);
}

// One worker: every connection lands on the same one, so the hand-off to a
// worker that has just become free is exercised on every client.
TEST_F(ServerCoreTest, SequentialClientsReuseAFreedWorkerWithLoginCleared) {
  StartCore(2);
  for (int i = 0; i < 200; ++i) {
    TRawPeer peer(Port);
    AskAndExpect(peer, i);
  }
  EXPECT_EQ(Runs, 200);
  EXPECT_EQ(LoggedInOnEntry, 0);
}

TEST_F(ServerCoreTest, ClientThatClosesAtOnceCostsOneRun) {
  StartCore(2);
  for (int i = 0; i < 3; ++i) TRawPeer(Port).Close();
  TRawPeer peer(Port);
  AskAndExpect(peer, 7);
  EXPECT_EQ(Runs, 4);
}

TEST_F(ServerCoreTest, FiveHundredthClientWaitsForAFreeWorker) {
  if (!RaiseOpenFileLimit(2048)) GTEST_SKIP() << "this machine allows fewer than 2048 open descriptors";
  StartCore();
  std::vector<std::unique_ptr<TRawPeer>> peers;
  for (int i = 0; i < 499; ++i) {
    peers.push_back(std::make_unique<TRawPeer>(Port));
    AskAndExpect(*peers.back(), i);
  }
  TRawPeer waiting(Port);  // the handshake completes into the backlog
  waiting.SendInteger(41);
  EXPECT_FALSE(waiting.WaitReadable(300));
  EXPECT_EQ(Runs, 499);

  peers[123]->Close();
  EXPECT_EQ(waiting.ReceiveInteger(), 42);
  EXPECT_EQ(Runs, 500);
}

// Stop has to wake the listener wherever it sleeps: waiting for a connection
// (free workers remain) or waiting for a free worker (the only one is busy).
struct TStopCase {
  const char* Name;
  int ThreadCacheSize;
};

class ServerCoreStopTest : public ServerCoreTest, public ::testing::WithParamInterface<TStopCase> {};

TEST_P(ServerCoreStopTest, StopRefusesNewClientsAndLetsRunningHandlersFinish) {
  StartCore(GetParam().ThreadCacheSize);
  TRawPeer connected(Port);
  AskAndExpect(connected, 1);
  const auto stopStart = std::chrono::steady_clock::now();
  Core.Stop();
  // Generous for a loaded machine: a listener that is not woken never returns.
  EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::seconds(5));
  EXPECT_FALSE(Core.IsActive());
  EXPECT_THROW(TRawPeer refused(Port), std::runtime_error);
  // The handler that was running goes on serving its client.
  AskAndExpect(connected, 2);
  // Aborting ends it; the workers then all end.
  Core.AbortConnections();
  Core.JoinWorkers();
  EXPECT_EQ(connected.Receive(1, 2000), "");
}

INSTANTIATE_TEST_SUITE_P(ListenerAsleep, ServerCoreStopTest,
                         ::testing::Values(TStopCase{"WaitingForAConnection", 500},
                                           TStopCase{"WaitingForAFreeWorker", 2}),
                         [](const ::testing::TestParamInfo<TStopCase>& stopCase) { return stopCase.param.Name; });

TEST(ServerCoreStart, WithoutHandlerShowsDeveloperTrap) {
  TRecordingMessageBox boxes;
  TServerCore core;
  core.Start();
  EXPECT_FALSE(core.IsActive());
  auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Caption, "Developer Trap #1!");
  EXPECT_EQ(shown[0].Text, "You must specify a OnNewConnect Event!");
}

TEST(ServerCoreStart, SecondCoreOnBusyPortReportsAndServesNothing) {
  TServerCore first;
  first.OnNewConnect = [](TClientThread&) {};
  first.Start();
  ASSERT_TRUE(first.WaitUntilListening());

  TRecordingMessageBox boxes;
  TServerCore second;
  second.ServerPort = first.ListeningPort();
  second.OnNewConnect = [](TClientThread&) { ADD_FAILURE() << "the second core served a client"; };
  second.Start();
  EXPECT_FALSE(second.WaitUntilListening());
  EXPECT_TRUE(second.IsActive());
  ASSERT_TRUE(boxes.WaitFor(1, 2000));
  auto shown = boxes.Shown();
  EXPECT_EQ(shown[0].Caption, "Listener on port " + std::to_string(first.ListeningPort()));
  EXPECT_EQ(shown[0].Text, "Address already in use");

  // With a failure event set, the event gets the code instead of a box.
  std::atomic<int> reported{0};
  TServerCore third;
  third.ServerPort = first.ListeningPort();
  third.OnNewConnect = [](TClientThread&) {};
  third.OnListenerFailed = [&](uint16_t, int code) { reported = code; };
  third.Start();
  EXPECT_FALSE(third.WaitUntilListening());
  EXPECT_EQ(reported, 10048);
  EXPECT_EQ(boxes.Shown().size(), 1u);
}

TEST(ServerCoreWorker, ExceptionFromHandlerDoesNotShrinkThePool) {
  TServerCore core;
  core.ThreadCacheSize = 2;
  std::atomic<int> runs{0};
  core.OnNewConnect = [&](TClientThread& worker) {
    if (++runs == 1) throw std::runtime_error("handler failure");
    worker.Socket->WriteInteger(5);
  };
  core.Start();
  ASSERT_TRUE(core.WaitUntilListening());
  TRawPeer first(core.ListeningPort());
  int error = 0;
  first.ReceiveOnce(2000, error);  // closed by the worker after the throw
  TRawPeer second(core.ListeningPort());
  EXPECT_EQ(second.ReceiveInteger(), 5);
}
