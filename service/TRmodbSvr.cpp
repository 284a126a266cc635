#include "service/TRmodbSvr.h"

#include <strings.h>

#include <chrono>
#include <iterator>
#include <string>
#include <vector>

#include "net/ProtocolCodes.h"
#include "net/StreamErrors.h"
#include "net/XorHex.h"
#include "db/EDatabaseError.h"
#include "platform/TMetrics.h"
#include "platform/TextHelpers.h"
#include "service/ErrorReplyCount.h"

namespace {

const char kOk[] = "OK";
const char kLogService[] = "ZIRuvuvo";

TMetrics::TCounter Requests("hubsvc_requests_total", "Requests received, by command code and name.",
                            TRmodbSvr::CommandLabelSets());
TMetrics::TCounter RequestErrors("hubsvc_request_errors_total",
                                 "Requests answered with the error reply (-1 and a message), by command code and name.",
                                 TRmodbSvr::CommandLabelSets());
TMetrics::THistogram RequestDuration(
    "hubsvc_request_duration_seconds",
    "Time from a request's command code to its reply being sent, by command code and name.",
    TRmodbSvr::CommandLabelSets());
enum TLoginResult : size_t { lrOk, lrFailed };
TMetrics::TCounter Logins("hubsvc_logins_total", "Logins (command 666), accepted or refused.",
                          {TMetrics::Label("result", "ok"), TMetrics::Label("result", "failed")});

// Counts a request once its reply is sent, on every path out of Dispatch.
class TRequestCount {
 public:
  explicit TRequestCount(size_t labelSet)
      : LabelSet(labelSet), ErrorsBefore(ErrorRepliesSent), Start(std::chrono::steady_clock::now()) {}
  ~TRequestCount() {
    Requests.Add(1, LabelSet);
    if (ErrorRepliesSent != ErrorsBefore) RequestErrors.Add(1, LabelSet);
    RequestDuration.Observe(std::chrono::steady_clock::now() - Start, LabelSet);
  }
  TRequestCount(const TRequestCount&) = delete;
  TRequestCount& operator=(const TRequestCount&) = delete;

 private:
  const size_t LabelSet;
  const uint64_t ErrorsBefore;
  const std::chrono::steady_clock::time_point Start;
};

}  // namespace

// The command set at a glance. Every command passes the same gates in the
// same order: the login check, then its request frames, then CommandLock.
// The frames are read before the lock is taken, so that a client that is
// slow to send them holds back nobody else.
const TRmodbSvr::TCommand TRmodbSvr::kCommands[] = {
    {protocol::kCmdClose, "close", false, TRequestFrames::None, false, &TRmodbSvr::CloseCommand},
    {protocol::kCmdExecSql, "execute SQL", true, TRequestFrames::Text, false, &TRmodbSvr::ExecSqlCommand},
    {protocol::kCmdOpenSql, "open query", true, TRequestFrames::Text, false, &TRmodbSvr::OpenSqlCommand},
    {protocol::kCmdLoginCheck, "login check", true, TRequestFrames::None, false, &TRmodbSvr::LoginCheckCommand},
    {protocol::kCmdLoginCheckAlso, "login check", true, TRequestFrames::None, false, &TRmodbSvr::LoginCheckCommand},
    {protocol::kCmdSaveBlob, "save blob", true, TRequestFrames::TextAndRaw, true, &TRmodbSvr::SaveBlobCommand},
    {protocol::kCmdReadBlob, "read blob", true, TRequestFrames::Text, true, &TRmodbSvr::ReadBlobCommand},
    {protocol::kCmdBatch, "batch", true, TRequestFrames::Packed, false, &TRmodbSvr::BatchCommand},
    {protocol::kCmdLogin, "login", false, TRequestFrames::Text, true, &TRmodbSvr::LoginCommand},
    {protocol::kCmdDealerTransfer, "dealer data transfer", true, TRequestFrames::Text, true, &TRmodbSvr::TransferCommand},
    {protocol::kCmdServerInfoClosing, "server information, closing", false, TRequestFrames::Text, true, &TRmodbSvr::ServerInfoClosingCommand},
    {protocol::kCmdServerInfo, "server information", false, TRequestFrames::Text, true, &TRmodbSvr::ServerInfoCommand},
};

TRmodbSvr::TRmodbSvr(uint16_t port, TIOer* logSink, bool startNow) : TCenterServer(port, logSink) {
  Begin(startNow);
}

TRmodbSvr::~TRmodbSvr() { Release(); }

void TRmodbSvr::ServiceStopping() {
  TCenterServer::ServiceStopping();
  try {
    if (DataModule && DataModule->MainConnection()) DataModule->MainConnection()->Close();
  } catch (...) {
  }
  DataModuleView = nullptr;
  DataModule.reset();
}

std::vector<std::string> TRmodbSvr::CommandLabelSets() {
  std::vector<std::string> sets;
  for (const TCommand& command : kCommands) {
    sets.push_back(TMetrics::Label("command", std::to_string(command.Code)) + "," +
                   TMetrics::Label("name", command.Name));
  }
  sets.push_back(TMetrics::Label("command", "other"));
  return sets;
}

void TRmodbSvr::BeginDrain(std::chrono::seconds timeout) {
  TServerCore& core = Core();
  WriteLog(nullptr,
           "draining before the stop: new connections refused, " + std::to_string(core.RequestsInProgress()) +
               " requests in progress may finish within " + std::to_string(timeout.count()) + " s",
           lkInfo, true);
  core.Drain();
}

bool TRmodbSvr::WaitUntilDrained(std::chrono::steady_clock::time_point deadline) {
  return Core().WaitUntilDrained(deadline);
}

void TRmodbSvr::EndDrain() {
  TServerCore& core = Core();
  core.EndDrainWait();
  WriteLog(nullptr, "drain ended: " + std::to_string(core.RequestsInProgress()) + " requests still running", lkInfo,
           true);
}

bool TRmodbSvr::Dispatch(TClientThread& connection, int32_t code) {
  // A drain ends the connection once this request is answered, or has
  // ended it before the request began.
  const TClientThread::TRequestScope inProgress(connection);
  if (!inProgress.Admitted()) return true;
  const TCommand* command = nullptr;
  for (const auto& candidate : kCommands) {
    if (candidate.Code == code) command = &candidate;
  }
  // Counted by the command's place in the table; codes outside it as "other".
  const TRequestCount count(command ? static_cast<size_t>(command - kCommands) : std::size(kCommands));
  // Codes outside the set are ignored: nothing more is read, nothing sent.
  if (command == nullptr) return true;
  if (command->NeedsLogin && !RequireLogin(connection)) return true;
  TStreamSock& socket = *connection.Socket;
  TRequest request;
  std::string failure;
  try {
    if (!ReadRequest(connection, command->Frames, request)) {
      // The client hung up (or went silent) in the middle of its request:
      // what did arrive is not a request, so nothing runs and nothing is
      // answered; the session ends as any other disconnection does.
      socket.Disconnect();
      return true;
    }
    // The reply waits in memory until the request has let go of the
    // database side and the locks: a client slow to read it then delays
    // only itself.
    socket.HoldWrites();
    failure = RunHandler(*command, connection, request);
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown error";
  }
  // The client hears of the error when it still can, and the command loop
  // goes on.
  if (!failure.empty()) SendError(connection, "过程出错:" + failure);
  socket.FlushWrites();
  if (request.CloseAfterReply) socket.Disconnect();
  return true;
}

std::string TRmodbSvr::RunHandler(const TCommand& command, TClientThread& connection, TRequest& request) {
  try {
    TRequestGate::TPass pass(RequestGate);
    request.Parameters = Parameters();
    if (command.TakesCommandLock) {
      TMutexLock guard(CommandLock);
      (this->*command.Handler)(connection, request);
    } else {
      (this->*command.Handler)(connection, request);
    }
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
  return std::string();
}

bool TRmodbSvr::RequireLogin(TClientThread& connection) {
  const std::shared_ptr<const TSvrInfo> parameters = Parameters();
  if (connection.LoggedIn || !parameters || parameters->LoginUser.empty()) return true;
  // The request frames stay unread: the client's next bytes are taken as
  // the next command.
  SendError(connection, "错误,无效的用户登陆信息!");
  return false;
}

bool TRmodbSvr::ReadRequest(TClientThread& connection, TRequestFrames frames, TRequest& request) {
  try {
    switch (frames) {
      case TRequestFrames::None:
        return true;
      case TRequestFrames::Text:
        return SocketServer->ReadWholeText(request.Text, connection);
      case TRequestFrames::TextAndRaw:
        if (!SocketServer->ReadWholeText(request.Text, connection)) return false;
        SocketServer->ReadRawStream(request.Stream, connection);
        return true;
      case TRequestFrames::Packed:
        SocketServer->ReadPackedStream(request.Stream, connection, MaxPacketBytes.load());
        return true;
    }
  } catch (const EStreamCutShort&) {
    return false;
  }
  return true;
}

bool TRmodbSvr::IsLogService(const TRequest& request) {
  return request.Parameters && SameText(request.Parameters->SvrKind, kLogService);
}

TRmSvrDm& TRmodbSvr::DataModuleOrFail() {
  TRmSvrDm* data = Data();
  if (data == nullptr) throw EDatabaseError("连接数据库失败,本地连接丢失!");
  return *data;
}

void TRmodbSvr::CloseCommand(TClientThread& connection, TRequest&) { connection.Socket->Disconnect(); }

void TRmodbSvr::ExecSqlCommand(TClientThread& connection, TRequest& request) {
  TRmSvrDm& data = DataModuleOrFail();
  std::string result = data.ExecSql(request.Text);
  if (result == kOk && IsLogService(request)) result = data.LogSql(request.Text);
  if (result == kOk) {
    SocketServer->SendCode(protocol::kSuccess, connection);
  } else {
    SendError(connection, "执行SQL异常" + result);
  }
}

void TRmodbSvr::OpenSqlCommand(TClientThread& connection, TRequest& request) {
  std::string stream;
  std::string refusal;
  const std::string result = DataModuleOrFail().OpenSql(request.Text, stream, &refusal);
  if (result == kOk) {
    SocketServer->SendCodeAndPackedStream(protocol::kSuccess, stream, connection);
  } else {
    // The client hears the designed reply; the log and its daily error file
    // also keep why the result set could not be written.
    if (!refusal.empty()) WriteLog(&connection, "ADTG: " + refusal, lkError, true);
    SendError(connection, "查询异常" + result);
  }
}

void TRmodbSvr::LoginCheckCommand(TClientThread&, TRequest&) {}

void TRmodbSvr::SaveBlobCommand(TClientThread& connection, TRequest& request) {
  WriteLog(&connection, "保存Blob字段(" + request.Text + ")", lkQuiet, false);
  const std::string result = DataModuleOrFail().SaveBlob(request.Text, request.Stream);
  if (result != kOk) SendError(connection, "保存Blob字段出错:" + result);
}

void TRmodbSvr::ReadBlobCommand(TClientThread& connection, TRequest& request) {
  WriteLog(&connection, "读取Blob字段(" + request.Text + ")", lkQuiet, false);
  std::string failure;
  try {
    std::string stream;
    const std::string result = DataModuleOrFail().ReadBlob(request.Text, stream);
    if (result == kOk) {
      SocketServer->SendRawStreamAndCode(stream, protocol::kSuccess, connection);
    } else {
      failure = result;
    }
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty()) SendError(connection, "读取Blob字段出错:" + failure);
}

void TRmodbSvr::BatchCommand(TClientThread& connection, TRequest& request) {
  const TBatchLines lines(request.Stream);
  std::string result;
  try {
    WriteLog(&connection, "收到数据包(" + std::to_string(lines.size()) + ")", lkInfo, false);
    if (lines.empty()) {
      SocketServer->SendCode(protocol::kSuccess, connection);
      WriteLog(&connection, "数据包为空!", lkInfo, false);
      return;
    }
    TRmSvrDm& data = DataModuleOrFail();
    result = data.ExecBatch(
        lines, [this, &connection](const std::string& text) { return ProgressSink(connection, text); },
        [&connection] { return ClientPresent(connection); });
    if (result == kOk && IsLogService(request)) result = data.LogSqlList(lines);
    if (result == kOk) {
      SocketServer->SendCode(protocol::kSuccess, connection);
    } else {
      SendError(connection, "数据包异常" + result);
    }
  } catch (const std::exception& error) {
    SendError(connection, "批量SQL(" + result + ")异常" + error.what());
  }
}

void TRmodbSvr::LoginCommand(TClientThread& connection, TRequest& request) {
  const std::string user = XorHexDecode(TextBefore(request.Text, '\t'), kXorHexKey);
  const std::string password = XorHexDecode(TextAfter(request.Text, '\t'), kXorHexKey);
  const TSvrInfo& parameters = *request.Parameters;
  if (SameText(user, parameters.LoginUser) && password == parameters.LoginPassword && !parameters.LoginUser.empty()) {
    connection.LoggedIn = true;
    Logins.Add(1, lrOk);
    SocketServer->SendCode(protocol::kAccepted, connection);
    return;
  }
  connection.LoggedIn = false;
  Logins.Add(1, lrFailed);
  SocketServer->SendCode(protocol::kRefused, connection);
  WriteLog(&connection, "登录出错,用户无效", lkError, false);
}

void TRmodbSvr::TransferCommand(TClientThread& connection, TRequest& request) {
  WriteLog(&connection, "准备转数据", lkInfo, false);
  const std::string result = IsLogService(request) ? DataModuleOrFail().TransferDealerData(request.Text) : "无效的命令";
  if (result == kOk) {
    SocketServer->SendCode(protocol::kSuccess, connection);
  } else {
    SendError(connection, result);
  }
}

void TRmodbSvr::ServerInfoClosingCommand(TClientThread& connection, TRequest& request) {
  AnswerServerInfo(connection, request, true);
}

void TRmodbSvr::ServerInfoCommand(TClientThread& connection, TRequest& request) {
  AnswerServerInfo(connection, request, false);
}

void TRmodbSvr::AnswerServerInfo(TClientThread& connection, TRequest& request, bool closeOnFailure) {
  const std::string answer =
      DataModuleOrFail().SvrInfoCommand(request.Text, *request.Parameters, connection.Socket->PeerIPAddress());
  if (answer != "-1") {
    SocketServer->SendText(answer, connection);
    WriteLog(&connection, answer, lkStatus, true);
    return;
  }
  SendError(connection, "命令无效!");
  request.CloseAfterReply = closeOnFailure;
}
