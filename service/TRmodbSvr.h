// The remote data service: the session server with the command lock and the
// command dispatcher. One per running service, made and released by the
// console (or `hubsvc serve`); Dispatch runs on the connections' workers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/TCenterServer.h"

class TRmodbSvr : public TCenterServer {
 public:
  // Makes the framing object for the port, starts listening when asked,
  // and logs the start lines.
  TRmodbSvr(uint16_t port, TIOer* logSink, bool startNow);
  ~TRmodbSvr() override;

  // The most bytes a batch packet may unpack to; larger claims are refused
  // with the error reply before anything is unpacked. Any thread.
  static constexpr uint32_t kDefaultMaxPacketBytes = 64u << 20;
  void SetMaxPacketBytes(uint32_t bytes) { MaxPacketBytes = bytes; }

  // The drain of a stop, before the release: new connections are refused,
  // connections between requests end at once and the others once their
  // request is answered. BeginDrain logs its start (timeout is what the
  // console gives it) and EndDrain its end with the requests still running
  // then, and ends a wait; the console's thread. WaitUntilDrained, any
  // thread, waits until every connection has ended, deadline passed or
  // EndDrain; answers whether all have ended.
  void BeginDrain(std::chrono::seconds timeout);
  bool WaitUntilDrained(std::chrono::steady_clock::time_point deadline);
  void EndDrain();

  // The label sets the requests are counted by in the metrics: one per
  // entry of the command table, its code and its name, then
  // command="other" for the codes outside it.
  static std::vector<std::string> CommandLabelSets();

 protected:
  void ServiceStopping() override;
  bool Dispatch(TClientThread& connection, int32_t code) override;

 private:
  // What a command reads after its code.
  enum class TRequestFrames { None, Text, TextAndRaw, Packed };
  struct TRequest {
    std::string Text;
    std::string Stream;
    // The parameters in force when the request started to run.
    std::shared_ptr<const TSvrInfo> Parameters;
    // The connection ends once the reply is written.
    bool CloseAfterReply = false;
  };
  using THandler = void (TRmodbSvr::*)(TClientThread& connection, TRequest& request);
  struct TCommand {
    int32_t Code;
    const char* Name;
    bool NeedsLogin;
    TRequestFrames Frames;
    bool TakesCommandLock;
    THandler Handler;
  };
  static const TCommand kCommands[];

  bool RequireLogin(TClientThread& connection);
  // Reads the command's frames; false when they did not arrive whole.
  bool ReadRequest(TClientThread& connection, TRequestFrames frames, TRequest& request);
  // Runs the command's handler inside RequestGate (and CommandLock when the
  // command takes it); the reply it writes is kept until both are released.
  // Answers the error that escaped it, or the empty text.
  std::string RunHandler(const TCommand& command, TClientThread& connection, TRequest& request);
  static bool IsLogService(const TRequest& request);

  void CloseCommand(TClientThread& connection, TRequest& request);
  void ExecSqlCommand(TClientThread& connection, TRequest& request);
  void OpenSqlCommand(TClientThread& connection, TRequest& request);
  void LoginCheckCommand(TClientThread& connection, TRequest& request);
  void SaveBlobCommand(TClientThread& connection, TRequest& request);
  void ReadBlobCommand(TClientThread& connection, TRequest& request);
  void BatchCommand(TClientThread& connection, TRequest& request);
  void LoginCommand(TClientThread& connection, TRequest& request);
  void TransferCommand(TClientThread& connection, TRequest& request);
  void ServerInfoClosingCommand(TClientThread& connection, TRequest& request);
  void ServerInfoCommand(TClientThread& connection, TRequest& request);
  void AnswerServerInfo(TClientThread& connection, TRequest& request, bool closeOnFailure);

  // The data module, or an error when the database side has not started.
  TRmSvrDm& DataModuleOrFail();

  TMutex CommandLock ACQUIRED_BEFORE(LogLock);
  std::atomic<uint32_t> MaxPacketBytes{kDefaultMaxPacketBytes};
};
