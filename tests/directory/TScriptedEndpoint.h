// A directory endpoint that follows a fixed script, for the answers a real
// directory does not give (a refused greeting, an "ErrMsg" report) and for
// seeing exactly what the client sent. Serves one connection at a time on
// its own thread; the test thread reads what it saw.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/SocketCalls.h"

class TScriptedEndpoint {
 public:
  // What one connection brought.
  struct TVisit {
    std::vector<int32_t> Greeting;  // the two integers, as far as they came
    bool Requested = false;         // a command code arrived after the greeting
    int32_t Code = 0;
    std::string Request;  // the request text, decoded
  };

  // Listens on address:port (port 0: one the system chooses). Each
  // connection is greeted with greetingReply; after 1001 one command and its
  // text frame are read and answered with the text frame answer, after
  // answerDelayMs (a directory slow to answer).
  TScriptedEndpoint(const std::string& address, uint16_t port, int32_t greetingReply, std::string answer,
                    int answerDelayMs = 0);
  ~TScriptedEndpoint();
  TScriptedEndpoint(const TScriptedEndpoint&) = delete;
  TScriptedEndpoint& operator=(const TScriptedEndpoint&) = delete;

  uint16_t Port() const { return ListenPort; }
  // The visits of connections that have ended, once count of them have, or
  // after waitMs with those ended so far.
  std::vector<TVisit> Visits(size_t count, int waitMs = 5000);

 private:
  void Run();
  TVisit Serve(TSocketHandle connection);

  const int32_t GreetingReply;
  const std::string Answer;
  const int AnswerDelayMs;
  TSocketHandle Listener = kNoSocket;
  uint16_t ListenPort = 0;
  bool Stopping = false;  // under Lock
  std::vector<TVisit> Ended;  // under Lock
  std::mutex Lock;
  std::condition_variable Changed;
  std::thread Worker;
};
