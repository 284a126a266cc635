// The far end of a loopback connection as a plain socket of the system's
// (TRawPeer_posix.cpp, TRawPeer_win32.cpp), so that a test controls every
// byte, pause, close and reset the near end sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/SocketCalls.h"

class TRawPeer {
 public:
  // Connects to 127.0.0.1:port from source (another loopback address stands
  // for another peer on the Internet); throws when the connection is
  // refused. A receive buffer size (bytes) other than 0 is set before
  // connecting, so that a peer that stops reading holds back the near end's
  // writes soon.
  explicit TRawPeer(uint16_t port, int receiveBuffer = 0, const char* source = "127.0.0.1");
  ~TRawPeer();
  TRawPeer(const TRawPeer&) = delete;
  TRawPeer& operator=(const TRawPeer&) = delete;

  void Send(const std::string& bytes);
  void SendInteger(int32_t value);
  void SendText(const std::string& text);
  // Reads exactly count bytes, or what arrived before the peer closed or the
  // wait ran out (timeoutMs).
  std::string Receive(size_t count, int timeoutMs = 5000);
  int32_t ReceiveInteger(int timeoutMs = 5000);
  // One receive call: its result and errno (a Windows Sockets status as the
  // errno of the same meaning), for close and reset checks.
  int ReceiveOnce(int timeoutMs, int& error);
  // Whether bytes or a close arrive within timeoutMs.
  bool WaitReadable(int timeoutMs);
  void Close();
  // Ends the sending direction only (a FIN): the near end sees the end of
  // stream while this end can still read, as a remote peer that closed looks
  // until its reset arrives a round trip later.
  void CloseSending();
  // Closes with linger zero: the near end sees a reset.
  void Reset();
  // The port of this end, as the server sees its peer.
  uint16_t LocalPort() const;

 private:
  // One receive of at most count bytes: its count, 0 at the end of stream,
  // -1 on failure.
  int ReceiveSome(char* buffer, size_t count);

  TSocketHandle Handle = kNoSocket;
};

// A port on 127.0.0.1 that nobody listens on right now.
uint16_t FreeLoopbackPort();
// Whether a TCP connection to address:port (dotted, on this machine) is
// accepted right now.
bool AcceptsConnections(uint16_t port, const char* address = "127.0.0.1");

// Makes room for at least count open descriptors (raising the hard limit too
// where the process may); answers whether there is room now. Tests that
// hold 500 connections on both ends need about 1 000.
bool RaiseOpenFileLimit(unsigned long count);

