// Whatever a greeted client sends, the remote data service comes through it
// without a fault the sanitizers see, ends the session once the client has
// stopped sending, and serves the next client.
//
// The first byte of an input chooses the service's settings (bit 0: a login
// is required, user and password "fuzz"; bit 1: it is the log service
// "ZIRuvuvo" rather than the directory host "KitAndDns"); the rest is what
// the client sends after the greeting. Each input is one session, served as
// the listener core serves one: a loopback connection is accepted into the
// slot of a pooled worker (TClientThread), whose thread runs the service's
// HandleConnection, closes the connection and is free again. The client's
// side sends the input, shuts its sending side (the protocol's only end of a
// request stream: a session cannot be reset and reused) and reads every
// reply until the service closes.
//
// One service for each of the four settings (a running service changes its
// parameters only by starting its database side again), one database file,
// one worker and its pooled database sessions serve every input, as they
// serve every client. What a session
// leaves behind is put back before the next input, so that each runs as if
// it were the first and its allocations are freed by its end (the per-input
// leak check stays on): the hand-off clears the login, the version toggle is
// cleared, the main connection goes back to the session pool (which rolls
// back a transaction left open), and when the database's files differ from
// their state after start-up, every session is closed, the file is put back
// and the address cache is read again from it. What remains is what a
// statement sets on its own session without touching the file (a PRAGMA, a
// TEMP table): it lasts in the pooled session, as it does for the service's
// next client, until the next restore. The service runs without an activity
// log: from one session to the next the log keeps a status value for each
// server-information answer that holds a tab, under a key that names the
// client's address and port (the latest 64), so inputs would leave
// allocations to later ones, and the leak check, scanning the heap after
// each of them, would soon switch itself off.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TScratchFolder.h"
#include "db/TSessionPool.h"
#include "net/IntegerFrame.h"
#include "net/ProtocolCodes.h"
#include "net/TClientThread.h"
#include "net/TStreamSock.h"
#include "platform/TMutex.h"
#include "service/TRmodbSvr.h"

namespace {

// A session that has not ended after this long is taken for one that hangs:
// far longer than a statement may run (the connections' command time-out)
// or than an input of a few kilobytes takes to serve.
constexpr auto kSessionLimit = std::chrono::seconds(120);
constexpr char kLoginName[] = "fuzz";
constexpr uint8_t kRequireLogin = 1;
constexpr uint8_t kLogService = 2;
constexpr uint8_t kSettingsCount = 4;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "Dispatcher_fuzz: %s\n", what);
  std::abort();
}

// Plays the client on its end of the connection: sends the request, shuts
// the sending side and discards the replies until the service closes.
// Sending and reading alternate as the socket allows, so that neither side
// waits for the other with full buffers; the socket wakes this thread only
// for a large batch of replies or the end, not for each reply. False when
// the session outlasts kSessionLimit.
bool Converse(int handle, const std::string& request) {
  const int lowWater = 65536;
  setsockopt(handle, SOL_SOCKET, SO_RCVLOWAT, &lowWater, sizeof lowWater);
  const auto deadline = std::chrono::steady_clock::now() + kSessionLimit;
  size_t sent = 0;
  bool shut = false;
  char replies[65536];
  for (;;) {
    if (sent == request.size() && !shut) {
      shutdown(handle, SHUT_WR);
      shut = true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{handle, static_cast<short>(shut ? POLLIN : POLLIN | POLLOUT), 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    if (entry.revents & POLLOUT) {
      const ssize_t count = send(handle, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count > 0) {
        sent += static_cast<size_t>(count);
      } else if (errno != EAGAIN && errno != EINTR) {
        sent = request.size();  // the service has gone: the rest can never arrive
      }
    }
    if (entry.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t count = recv(handle, replies, sizeof replies, MSG_DONTWAIT);
      if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
  }
}

class TDispatcherRig {
 public:
  TDispatcherRig() {
    for (uint8_t settings = 0; settings < kSettingsCount; ++settings) {
      // No listener of its own: each serves through Worker alone.
      auto service = std::make_unique<TRmodbSvr>(0, nullptr, false);
      service->SvrInfo.DbInfo.DbType = "Access";
      service->SvrInfo.DbInfo.DbName = DatabasePath.string();
      service->SvrInfo.LoginUser = settings & kRequireLogin ? kLoginName : "";
      service->SvrInfo.LoginPassword = kLoginName;
      service->SvrInfo.SvrKind = settings & kLogService ? "ZIRuvuvo" : "KitAndDns";
      if (service->StartService() != "OK") Fail("the service did not start on its database");
      Services.push_back(std::move(service));
    }
    Listener.BindTo = "127.0.0.1";
    if (!Listener.Listen(0, 1, false)) Fail("no loopback listener");
    CloseSessions();
    Baseline = ReadWholeFile(DatabasePath);
  }
  ~TDispatcherRig() { CloseSessions(); }
  TDispatcherRig(const TDispatcherRig&) = delete;
  TDispatcherRig& operator=(const TDispatcherRig&) = delete;

  void Configure(uint8_t settings) { Service = Services[settings % kSettingsCount].get(); }

  // One session that sends the greeting and then request.
  void RunSession(const std::string& request) {
    const int client = Connect();
    if (!Listener.AcceptInto(Worker.Socket)) Fail("the loopback connection was not accepted");
    Worker.Socket->SetTimeouts(TStreamSock::kTimeoutMs);
    {
      TMutexLock guard(FreedLock);
      Freed = false;
    }
    Worker.HandOff();
    const std::string greeting = PutInteger(protocol::kGreetingFirst) + PutInteger(protocol::kGreetingSecond);
    if (!Converse(client, greeting + request)) Fail("a session did not end");
    {
      TMutexLock guard(FreedLock);
      while (!Freed) FreedLock.Wait(FreedChanged);
    }
    close(client);
  }

  void Reset() {
    TRmSvrDm& data = *Service->Data();
    data.VersionToggle.clear();
    if (TDbConnection* main = data.MainConnection()) main->Close();
    if (!DatabaseAsAtStart()) RestoreDatabase();
  }

 private:
  int Connect() const {
    const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Listener.LocalPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (handle < 0 || connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      Fail("cannot connect to the loopback listener");
    }
    return handle;
  }

  // The main connection goes back to the pool like every other, and the
  // pool closes them all; the last one to close folds the write-ahead log
  // into the file and removes it.
  void CloseSessions() {
    for (const auto& service : Services) {
      if (TRmSvrDm* data = service->Data(); data && data->MainConnection()) data->MainConnection()->Close();
    }
    TSessionPool::Instance().Clear();
  }

  // The file as after start-up, its write-ahead log empty (the index beside
  // the log holds nothing of its own then), and nothing else in the folder.
  bool DatabaseAsAtStart() const {
    const std::string log = DatabasePath.string() + "-wal";
    const std::string index = DatabasePath.string() + "-shm";
    for (const auto& entry : std::filesystem::directory_iterator(Folder.Path())) {
      const std::string path = entry.path().string();
      if (path == log ? entry.file_size() != 0 : path != index && path != DatabasePath) return false;
    }
    return ReadWholeFile(DatabasePath) == Baseline;
  }

  void RestoreDatabase() {
    CloseSessions();
    for (const auto& entry : std::filesystem::directory_iterator(Folder.Path())) std::filesystem::remove_all(entry);
    Folder.Write(DatabasePath.filename(), Baseline.data(), Baseline.size());
    for (const auto& service : Services) {
      if (service->Data()->LoadDnsTable() != "OK") Fail("the restored database cannot be read");
    }
  }

  TScratchFolder Folder{"dispatcher"};
  const std::filesystem::path DatabasePath = Folder.Path() / "hub.mdb";
  std::vector<std::unique_ptr<TRmodbSvr>> Services;
  TRmodbSvr* Service = nullptr;  // the one Configure chose
  TStreamSock Listener;
  TMutex FreedLock;
  std::condition_variable FreedChanged;
  bool Freed GUARDED_BY(FreedLock) = true;
  TClientThread Worker{[this](TClientThread& connection) { Service->HandleConnection(connection); },
                       TBlockSizeFlags::bsfHUGE, [this] {
                         {
                           TMutexLock guard(FreedLock);
                           Freed = true;
                         }
                         FreedChanged.notify_one();
                       }};
  std::string Baseline;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TDispatcherRig rig;
  if (size == 0) return 0;
  rig.Configure(data[0]);
  rig.RunSession(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  rig.Reset();
  return 0;
}
