// The remote data service: the session server with the command lock and the
// command dispatcher. One per running service, made and released by the
// console (or `hubsvc serve`); Dispatch runs on the connections' workers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/TCenterServer.h"

class TRmodbSvr : public TCenterServer {
 public:
  // Makes the framing object for the port, starts listening when asked,
  // and logs the start lines.
  TRmodbSvr(uint16_t port, TIOer* logSink, bool startNow);
  ~TRmodbSvr() override;

  // A batch packet's text as lines: a line ends at CR, LF or CR LF, and a
  // final line break adds no empty last line.
  static std::vector<std::string> SplitLines(const std::string& text);

 protected:
  void ServiceStopping() override;
  bool Dispatch(TClientThread& connection, int32_t code) override;

 private:
  // What a command reads after its code.
  enum class TRequestFrames { None, Text, TextAndRaw, Packed };
  struct TRequest {
    std::string Text;
    std::string Stream;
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
  bool IsLogService() const;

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
  void AnswerServerInfo(TClientThread& connection, const std::string& request, bool closeOnFailure);

  // The data module, or an error when the database side has not started.
  TRmSvrDm& DataModuleOrFail();

  TMutex CommandLock ACQUIRED_BEFORE(LogLock);
};
