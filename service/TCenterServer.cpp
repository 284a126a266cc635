#include "service/TCenterServer.h"

#include <algorithm>
#include <chrono>
#include <cxxabi.h>
#include <typeinfo>

#include "net/ProtocolCodes.h"
#include "platform/GbkText.h"
#include "platform/SystemHelpers.h"
#include "platform/TMetrics.h"
#include "platform/TextHelpers.h"
#include "service/ErrorReplyCount.h"

namespace {

std::string ClassName(const std::exception& error) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
  std::string result = status == 0 && name ? name : typeid(error).name();
  std::free(name);
  return result;
}

// What an exception of no standard class reports itself as.
class EUnknownException : public std::exception {
 public:
  const char* what() const noexcept override { return "unknown exception"; }
};

// A text from a peer (a certificate's name, a reason it caused) as one log
// line can carry it: control characters become '?'.
std::string SanitisedForLog(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

// The classes of refused TLS handshakes, each a label set of the handshake
// counter after the accepted ones.
enum TTlsRefusal : size_t {
  trNoCertificate,
  trUnknownCa,
  trExpired,
  trProtocolVersion,
  trNotTls,
  trPlainProtocol,
  trTimeout,
  trPerAddressLimit,
  trInProgressLimit,
  trOther,
  trCount
};
const char* const kTlsRefusalNames[trCount] = {
    "no_certificate", "unknown_ca",        "expired",           "protocol_version", "not_tls",
    "plain_protocol", "handshake_timeout", "per_address_limit", "in_progress_limit", "other"};
constexpr size_t kTlsAccepted = trCount;

std::vector<std::string> TlsHandshakeLabelSets() {
  std::vector<std::string> sets;
  for (const char* reason : kTlsRefusalNames) {
    sets.push_back(TMetrics::Label("result", "failed") + "," + TMetrics::Label("reason", reason));
  }
  sets.push_back(TMetrics::Label("result", "ok"));
  return sets;
}

TMetrics::TCounter MemoryReturns("hubsvc_memory_returns_total",
                                 "Times the service gave freed memory back to the system after its last client left.");
TMetrics::TCounter TlsHandshakes("hubsvc_tls_handshakes_total",
                                 "TLS handshakes on the TLS port: accepted, or refused with the class of the reason.",
                                 TlsHandshakeLabelSets());

// The class of a refusal, from the reason the socket gave (OpenSSL's words
// or the socket's own).
TTlsRefusal TlsRefusalClass(const std::string& reason) {
  struct TClass {
    const char* Text;
    TTlsRefusal Refusal;
  };
  static const TClass kClasses[] = {
      {"the plain protocol on the TLS port", trPlainProtocol},
      {TTlsHandshaker::kTimedOut, trTimeout},
      {TTlsHandshaker::kPerAddressLimit, trPerAddressLimit},
      {TTlsHandshaker::kInProgressLimit, trInProgressLimit},
      {"not a TLS handshake", trNotTls},
      {"did not return a certificate", trNoCertificate},
      {"certificate has expired", trExpired},
      {"unable to get local issuer certificate", trUnknownCa},
      {"self-signed certificate", trUnknownCa},
      {"self signed certificate", trUnknownCa},
      {"unknown ca", trUnknownCa},
      {"unsupported protocol", trProtocolVersion},
      {"wrong version number", trProtocolVersion},
      {"protocol version", trProtocolVersion},
  };
  for (const TClass& known : kClasses) {
    if (reason.find(known.Text) != std::string::npos) return known.Refusal;
  }
  return trOther;
}

// "用户(ip:port)": how a line of the activity log names its client.
std::string ClientPrefix(TClientThread* connection) {
  return connection ? "用户(" + TCenterServer::PeerName(*connection) + ")" : std::string();
}

}  // namespace

TCenterServer::TCenterServer(uint16_t port, TIOer* logSink)
    : LogSink(logSink), SocketServer(std::make_unique<TBaseSocketServer>(port)) {
  SocketServer->Core->OnNewConnect = [this](TClientThread& connection) { HandleConnection(connection); };
  SocketServer->Core->OnTlsHandshake = [this](const TStreamSock& peer, const std::string& reason) {
    TlsHandshakeEnded(peer, reason);
  };
}

void TCenterServer::Begin(bool startNow) {
  if (!startNow) return;
  SocketServer->Core->Start();
  WaitUntilListening();
}

TCenterServer::~TCenterServer() { Release(); }

void TCenterServer::Release() {
  if (Released) return;
  Released = true;
  TServerCore& core = *SocketServer->Core;
  core.Stop();
  // Live sessions end: their sockets are shut so that reads return at once,
  // and their running statements are cut short so that no handler is left
  // waiting on the database.
  core.AbortConnections();
  if (TRmSvrDm* data = Data()) data->InterruptAll();
  core.JoinWorkers();
  ServiceStopping();
}

void TCenterServer::ServiceStarted(TBaseSocketServer& socketServer) {
  const std::string port = std::to_string(socketServer.Core->ServerPort);
  WriteLog(nullptr, "远程服务成功启动,端口:" + port, lkInfo, true);
  WriteLog(nullptr, "SysPort\t" + port, lkStatus, true);
}

void TCenterServer::ServiceStopping() { WriteLog(nullptr, "服务释放成功...", lkInfo, true); }

std::string TCenterServer::StartService() {
  auto parameters = std::make_shared<const TSvrInfo>(SvrInfo);
  auto data = std::make_unique<TRmSvrDm>();
  std::string result = data->OpenDatabase(*parameters);
  if (parameters->SvrKind.empty()) result = "缺少对象!";
  std::unique_ptr<TRmSvrDm> previous = SwitchDataModule(std::move(data), parameters);
  if (previous) {
    // Its pooled connections close here, with no request left on them.
    try {
      if (previous->MainConnection()) previous->MainConnection()->Close();
    } catch (...) {
    }
    previous.reset();
  }
  if (result == "OK") {
    WriteLog(nullptr, "数据服务启动成功,系统类型【" + parameters->SysTypeName + "】", lkInfo, true);
    WriteLog(nullptr, "SysType\t" + parameters->SysTypeName, lkStatus, true);
    WriteLog(nullptr, "SvrVersion\t" + parameters->SvrVersion, lkStatus, true);
  } else {
    WriteLog(nullptr, "连接数据失败(" + result + ")", lkError, true);
  }
  return result;
}

std::unique_ptr<TRmSvrDm> TCenterServer::SwitchDataModule(std::unique_ptr<TRmSvrDm> data,
                                                          std::shared_ptr<const TSvrInfo> parameters) {
  // A request still on the old database after the grace is cut short, so
  // that a long statement does not hold back the clients waiting at the
  // gate.
  constexpr std::chrono::seconds kDrainGrace{5};
  TRmSvrDm* serving = Data();
  RequestGate.Close(kDrainGrace, [serving] {
    if (serving) serving->InterruptAll();
  });
  std::unique_ptr<TRmSvrDm> previous;
  {
    // The counters read the module under LogLock.
    TMutexLock guard(LogLock);
    previous = std::move(DataModule);
    DataModule = std::move(data);
    DataModuleView = DataModule.get();
  }
  {
    TMutexLock guard(ParametersLock);
    CurrentParameters = std::move(parameters);
  }
  RequestGate.Open();
  return previous;
}

std::shared_ptr<const TSvrInfo> TCenterServer::Parameters() {
  TMutexLock guard(ParametersLock);
  return CurrentParameters;
}

void TCenterServer::HandleConnection(TClientThread& connection) {
  // Whatever escapes a step ends the session with one line in the log that
  // names the client and the error; the client still leaves the client list,
  // and the core then closes the connection.
  try {
    ClientConnected(connection);
    if (Greet(connection)) Serve(connection);
  } catch (const std::exception& error) {
    ReportException(connection, error);
  } catch (...) {
    ReportException(connection, EUnknownException());
  }
  ClientDisconnected(connection);
}

void TCenterServer::TlsHandshakeEnded(const TStreamSock& peer, const std::string& reason) {
  if (reason.empty()) {
    TlsHandshakes.Add(1, kTlsAccepted);
    return;
  }
  TlsHandshakes.Add(1, TlsRefusalClass(reason));
  // A flood of peers must not become a flood of lines in the error file.
  const int64_t second = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
  if (second != RefusalSecond) {
    RefusalSecond = second;
    RefusalLines = 0;
  }
  if (RefusalLines == kRefusalLinesPerSecond) {
    ++RefusalsUnlogged;
    return;
  }
  if (RefusalLines++ == 0 && RefusalsUnlogged > 0) {
    WriteLog(nullptr, "TLS handshakes refused without a line of their own: " + std::to_string(RefusalsUnlogged),
             lkError, true);
    RefusalsUnlogged = 0;
  }
  // A peer refused here was never a client: one line names it and why.
  WriteLog(nullptr,
           "用户(" + peer.PeerIPAddress() + ":" + std::to_string(peer.PeerPort()) + ")TLS handshake refused: " +
               SanitisedForLog(reason),
           lkError, true);
}

void TCenterServer::ClientConnected(TClientThread& connection) {
  WriteLog(&connection, PeerName(connection), lkClientConnected, true);
}

bool TCenterServer::Greet(TClientThread& connection) {
  const int32_t first = connection.Socket->ReadInteger();
  if (first != protocol::kGreetingFirst) {
    // A TLS ClientHello begins with a handshake record of version 3.x.
    if (static_cast<uint32_t>(first) >> 16 == 0x1603u) {
      WriteLog(&connection, "TLS handshake on the plain port refused", lkError, true);
    }
    SocketServer->SendCode(protocol::kRefused, connection);
    return false;
  }
  if (connection.Socket->ReadInteger() != protocol::kGreetingSecond) {
    SocketServer->SendCode(protocol::kRefused, connection);
    return false;
  }
  SocketServer->SendCode(protocol::kAccepted, connection);
  return true;
}

void TCenterServer::Serve(TClientThread& connection) {
  TStreamSock& socket = *connection.Socket;
  while (socket.Connected()) {
    const int32_t code = socket.ReadInteger();
    if (code != -1 && !Dispatch(connection, code)) {
      WriteLog(&connection, "收到错误的命令包(" + std::to_string(code) + ")", lkError, true);
    }
  }
}

bool TCenterServer::Dispatch(TClientThread&, int32_t) { return true; }

void TCenterServer::ClientDisconnected(TClientThread& connection) {
  if (!connection.Socket) return;
  WriteLog(&connection, PeerName(connection), lkClientDisconnected, true);
  connection.Socket->Disconnect();
}

void TCenterServer::ReportException(TClientThread& connection, const std::exception& error) {
  WriteLog(&connection, "线程异常 原因:" + ClassName(error) + ">> " + error.what(), lkError, true);
}

std::string TCenterServer::PeerName(TClientThread& connection) {
  const TStreamSock& socket = *connection.Socket;
  std::string name = socket.PeerIPAddress() + ":" + std::to_string(socket.PeerPort());
  // A branch that proved who it is with a certificate is named by it too.
  if (!socket.TlsPeerName().empty()) name += " CN=" + SanitisedForLog(Utf8ToGbk(socket.TlsPeerName()));
  return name;
}

void TCenterServer::WriteLog(TClientThread* connection, const std::string& text, int kind, bool lock) {
  if (LogSink == nullptr) return;
  // The client list changes one at a time: the bookkeeping kinds always
  // take LogLock.
  if (lock || kind == lkClientConnected || kind == lkClientDisconnected) {
    bool nobodyLeft = false;
    {
      TMutexLock guard(LogLock);
      WriteLogLocked(connection, text, kind);
      nobodyLeft = kind == lkClientDisconnected && Clients.empty();
    }
    if (nobodyLeft) ReturnFreedMemoryWhenQuiet();
    return;
  }
  LogSink->Log(ClientPrefix(connection) + text, kind);
}

void TCenterServer::WriteLogLocked(TClientThread* connection, const std::string& text, int kind) {
  auto listed = std::find(Clients.begin(), Clients.end(), text);
  switch (kind) {
    case lkClientConnected:
      if (listed != Clients.end()) return;
      Clients.push_back(text);
      LogSink->Log("用户(" + text + ")建立连接", lkInfo);
      UpdateCounters();
      return;
    case lkClientDisconnected:
      if (listed == Clients.end()) return;
      Clients.erase(listed);
      LogSink->Log("用户(" + text + ")断开连接", lkInfo);
      UpdateCounters();
      return;
    default:
      LogSink->Log(ClientPrefix(connection) + text, kind);
  }
}

void TCenterServer::ReturnFreedMemoryWhenQuiet() {
  // The last client gone is a quiet moment: what the clients' requests and
  // batches freed goes back to the system.
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  int64_t last = LastMemoryReturnMs.load();
  if (now - last < 1000 || !LastMemoryReturnMs.compare_exchange_strong(last, now)) return;
  ReturnFreedMemory();
  MemoryReturns.Add();
}

void TCenterServer::UpdateCounters() {
  if (LogSink == nullptr) return;
  LogSink->SetClientLines(Clients);
  TRmSvrDm* data = Data();
  LogSink->SetStatusValue("ConCount", std::to_string(Clients.size()));
  LogSink->SetStatusValue("ConPoolCount", std::to_string(data ? data->ConnPoolCount() : 0));
  LogSink->SetStatusValue("QryPoolCount", std::to_string(data ? data->QueryPoolCount() : 0));
  const std::shared_ptr<const TSvrInfo> parameters = Parameters();
  LogSink->RefreshStatus(parameters ? parameters->ShowClients : std::string());
}

bool TCenterServer::ProgressSink(TClientThread& connection, const std::string& text) {
  return SocketServer->QueueCodeAndText(protocol::kProgress, text, kProgressBacklogLimit, connection);
}

bool TCenterServer::ClientPresent(TClientThread& connection) { return connection.Socket->PeerPresent(); }

void TCenterServer::SendError(TClientThread& connection, const std::string& text) {
  SocketServer->SendCodeAndText(protocol::kFailure, text, connection);
  ++ErrorRepliesSent;
  WriteLog(&connection, text, lkError, true);
}

uint16_t TCenterServer::ListeningPort() const { return SocketServer->Core->ListeningPort(); }

bool TCenterServer::WaitUntilListening() {
  const bool listening = SocketServer->Core->WaitUntilListening();
  // The start is told once the listener is open: a port that cannot be
  // opened is a failure, never a start followed by an error.
  if (listening && !StartTold.exchange(true)) ServiceStarted(*SocketServer);
  return listening;
}

std::vector<std::string> TCenterServer::ClientList() {
  TMutexLock guard(LogLock);
  return Clients;
}
