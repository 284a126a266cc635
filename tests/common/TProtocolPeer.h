// A branch client of the remote data service for tests: a raw loopback peer
// that speaks the frames by hand, so that tests see every byte the server
// writes and can send malformed ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/TRawPeer.h"

class TProtocolPeer : public TRawPeer {
 public:
  using TRawPeer::TRawPeer;

  // Sends 1 and 8290 and answers the server's reply.
  int32_t Greet();
  // Command 666 with the encoded credentials; answers 1001 or 1002.
  int32_t Login(const std::string& user, const std::string& password, int timeoutMs = 5000);
  // A Text frame from the server ("" when none arrives).
  std::string ReceiveText(int timeoutMs = 5000);
  // A stream frame's body.
  std::string ReceiveStream(int timeoutMs = 5000);
  // Command 1: "OK" for 9999, otherwise the error text.
  std::string Exec(const std::string& statement);
  // Command 110 with the packed lines; the progress texts and then "OK" or
  // the error text are appended to replies.
  std::vector<std::string> Batch(const std::string& text);
  void SendPacked(const std::string& bytes);
  // Command 887 with the encoded request (fields separated by TABs); the
  // server's text.
  std::string ServerInfo(const std::string& request);
};
