// The session server: owns the framing object with its listener, greets each
// connection, runs its command loop, keeps the client list and the counters
// the console shows, and starts the database side. TRmodbSvr adds the
// command dispatcher. Made, started and destroyed on the console's thread;
// HandleConnection and everything it calls run on the listener's workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "net/TBaseSocketServer.h"
#include "platform/TMutex.h"
#include "service/TRequestGate.h"
#include "service/TRmSvrDm.h"
#include "service/TSvrInfo.h"
#include "log/TIOer.h"

// Pseudo-kinds of WriteLog for the connect and disconnect bookkeeping.
constexpr int lkClientConnected = 90;
constexpr int lkClientDisconnected = 91;

class TCenterServer {
 public:
  virtual ~TCenterServer();
  TCenterServer(const TCenterServer&) = delete;
  TCenterServer& operator=(const TCenterServer&) = delete;

  // Starts the database side with the parameters in SvrInfo: a new data
  // module opens the database, then takes over from the one serving so far
  // (the requests running on that one finish first, those still running
  // after a grace period are cut short, and its pools are closed). "OK" or
  // the error text. The listener and its connections keep running whatever
  // the result. The console's thread.
  std::string StartService();

  // The listener core's handler, on the connection's worker thread.
  void HandleConnection(TClientThread& connection);

  void WriteLog(TClientThread* connection, const std::string& text, int kind, bool lock);
  // Sends a batch's progress, 9 and the text, without waiting for the
  // client to read it: the batch holds the database's write turn, which a
  // client that does not read must not keep from others. False when the
  // client is gone or more than kProgressBacklogLimit bytes wait for it.
  bool ProgressSink(TClientThread& connection, const std::string& text);
  static constexpr size_t kProgressBacklogLimit = 1024 * 1024;
  // Whether the client has neither closed nor reset its connection; does not
  // block and leaves what it sent unread.
  static bool ClientPresent(TClientThread& connection);
  // Sends -1 and the text, and logs it as an error.
  void SendError(TClientThread& connection, const std::string& text);
  static std::string PeerName(TClientThread& connection);

  // Stops accepting, ends the live sessions (their blocked reads and running
  // statements are cut short) and waits for their handlers, then runs
  // ServiceStopping. Idempotent; destruction calls it.
  void Release();

  // Filled by the console after creation and before StartService, which
  // publishes a copy of it; the console's thread only.
  TSvrInfo SvrInfo;
  // The parameters the service runs with, as StartService last published
  // them; never changed once published. Any thread.
  std::shared_ptr<const TSvrInfo> Parameters() EXCLUDES(ParametersLock);

  // The listener, for settings made before it starts (the bind address).
  TServerCore& Core() { return *SocketServer->Core; }
  uint16_t ListeningPort() const;
  // Waits until the listener has opened its sockets or failed to; the first
  // time it listens, runs ServiceStarted (the start line). Answers whether
  // it listens.
  bool WaitUntilListening();
  std::vector<std::string> ClientList() EXCLUDES(LogLock);
  // The data module once StartService made it. It stays the same while a
  // request holds a pass of RequestGate, and on the console's thread.
  TRmSvrDm* Data() const { return DataModuleView.load(); }

 protected:
  // Steps of creation a subclass runs from its own constructor, so that the
  // first connection meets the whole object: make the framing object.
  TCenterServer(uint16_t port, TIOer* logSink);
  // Starts the core when asked and waits until it listens.
  void Begin(bool startNow);

  virtual void ServiceStarted(TBaseSocketServer& socketServer);
  virtual void ServiceStopping();
  // The end of a TLS port peer's handshake, on the listener's acceptor
  // thread: counted, and a refusal logged with one line that names the peer
  // and why (at most kRefusalLinesPerSecond a second; the others are
  // summed up in one line when the next second's first is written).
  void TlsHandshakeEnded(const TStreamSock& peer, const std::string& reason);
  static constexpr int kRefusalLinesPerSecond = 20;
  virtual void ClientConnected(TClientThread& connection);
  virtual bool Greet(TClientThread& connection);
  virtual void ClientDisconnected(TClientThread& connection);
  virtual bool Dispatch(TClientThread& connection, int32_t code);
  virtual void ReportException(TClientThread& connection, const std::exception& error);
  virtual void Serve(TClientThread& connection);

  TMutex LogLock;
  TIOer* const LogSink;  // borrowed from the console; may be absent
  // Requests pass it while they use the data module, which StartService
  // replaces only with the gate closed.
  TRequestGate RequestGate;
  std::unique_ptr<TRmSvrDm> DataModule;
  std::atomic<TRmSvrDm*> DataModuleView{nullptr};
  std::unique_ptr<TBaseSocketServer> SocketServer;

 private:
  // Puts data and its parameters in service once the requests on the
  // module serving so far have left; answers that module.
  std::unique_ptr<TRmSvrDm> SwitchDataModule(std::unique_ptr<TRmSvrDm> data,
                                             std::shared_ptr<const TSvrInfo> parameters);

  void WriteLogLocked(TClientThread* connection, const std::string& text, int kind) REQUIRES(LogLock);
  void UpdateCounters() REQUIRES(LogLock);
  // Gives freed memory back to the system when the last client has left,
  // at most once a second: a client that connects and leaves in a loop
  // must not make the server do it for every connection.
  void ReturnFreedMemoryWhenQuiet();

  std::vector<std::string> Clients GUARDED_BY(LogLock);
  std::atomic<int64_t> LastMemoryReturnMs{0};  // steady clock
  // The acceptor thread's own: the second of the last refusal lines, how
  // many were written in it, and how many went without a line since.
  int64_t RefusalSecond = 0;
  int RefusalLines = 0;
  uint64_t RefusalsUnlogged = 0;
  TMutex ParametersLock;
  std::shared_ptr<const TSvrInfo> CurrentParameters GUARDED_BY(ParametersLock);
  bool Released = false;
  std::atomic<bool> StartTold{false};
};
