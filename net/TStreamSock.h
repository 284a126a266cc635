// The blocking IPv4 TCP socket every connection of the system is made of: the
// listener's socket, each served connection, and the directory client's
// outgoing connection. Owned by one thread at a time; only Shutdown may be
// called from another thread (to end a blocked receive). No operation throws: failures show in results and LastCommandStatus, which
// holds Windows Sockets status numbers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/SocketCalls.h"
#include "net/TTlsContext.h"
#include "net/TTlsSession.h"
#include "platform/TMutex.h"

class TTlsSession;

// Largest chunk handed to one send call.
enum class TBlockSizeFlags { bsfZero, bsfRealSmall, bsfSmall, bsfNormal, bsfBigger, bsfBiggest, bsfHUGE };

size_t BlockSizeBytes(TBlockSizeFlags flags);

struct TNewConnect;

class TStreamSock {
 public:
  static constexpr int kTimeoutMs = 50000;
  static constexpr int kBaseBufferSize = 16384;
  static constexpr int kPollMicroseconds = 500;

  TStreamSock();
  ~TStreamSock();  // closes an open socket normally
  TStreamSock(const TStreamSock&) = delete;
  TStreamSock& operator=(const TStreamSock&) = delete;

  // Waits at most target.TimeoutMs for the peer to take the connection: a
  // host that drops the request fails with 10060 then, the socket closed,
  // instead of holding the caller for the system's retries.
  bool ConnectTo(const TNewConnect& target);
  // Opens a listening socket on BindTo (all addresses when it is 7 characters
  // or fewer) and port, with the connection options of ConnectTo.
  bool Listen(uint16_t port, int backlog, bool useNagle);
  // Waits at most 0.5 ms for a pending connection and accepts it into slot,
  // making the TStreamSock when the slot is empty.
  bool AcceptInto(std::unique_ptr<TStreamSock>& slot);
  // Blocks until a connection is pending on one of the listening sockets
  // (answers its index; closed ones are passed over) or wakeHandle becomes
  // readable (-1); the wake-up is left unread, so a listener told to end
  // stays woken. An interrupted wait answers -1 too.
  static int WaitForConnection(std::initializer_list<TStreamSock*> listeners, TSocketHandle wakeHandle);
  // How many connections wait in a listening socket's backlog to be
  // accepted.
  size_t PendingConnections() const;

  // TLS on the open connection. From then on every read and write goes
  // through it, the socket does not block, and the time-outs are kept by
  // polling. StartTlsAccept makes the server side of an accepted connection
  // without any exchange; CompleteTlsHandshake then runs the handshake,
  // waiting at most timeoutMs in all. StartTlsClient runs the client side's
  // handshake at once, verifying serverName against the server's
  // certificate, within the receive time-out. Each answers false, with the
  // reason and the connection closed, when the handshake fails.
  bool StartTlsAccept(std::shared_ptr<const TTlsContext> context, std::string& reason);
  bool CompleteTlsHandshake(int timeoutMs, std::string& reason);
  // One step of an accepted connection's handshake, without waiting: Ok once
  // it is done, WantRead or WantWrite while it waits for the socket, Failed
  // with the reason when it was refused; the caller then closes the
  // connection (normally, so that the alert that says why goes first). For
  // an event loop that drives many handshakes at once, which must take the
  // socket out of its set before the close.
  TTlsStatus StepTlsHandshake(std::string& reason);
  bool StartTlsClient(std::shared_ptr<const TTlsContext> context, const std::string& serverName,
                      std::string& reason);
  bool UsesTls() const { return Tls != nullptr; }
  bool TlsHandshakePending() const;
  // The subject common name of the peer's verified certificate (UTF-8, as
  // the certificate holds it); empty without TLS or a client certificate.
  const std::string& TlsPeerName() const { return PeerCommonName; }
  // Why TLS ended the connection, in OpenSSL's words (an alert from the
  // peer, such as its refusal of our certificate, included); empty while it
  // has not. Kept after the close.
  const std::string& TlsFailureReason() const { return TlsFailure; }

  // Sends in chunks. A send that makes no progress for the send time-out
  // fails with 10060 and closes the socket abortively: part of a frame may
  // be on the wire, so the connection can carry no more frames.
  int WriteBuffer(const void* bytes, int count);
  int WriteInteger(int32_t value);
  int WriteString(const std::string& text);
  // Sends the parts one after the other as WriteBuffer sends one buffer,
  // gathered into as few send calls as the chunk size allows: a reply's
  // frames leave together instead of as one small segment each. Answers the
  // bytes sent, counted over all parts.
  int WriteParts(std::initializer_list<std::string_view> parts);

  // Kept writes: from HoldWrites on, writes are kept in memory in their
  // order and count as written, until FlushWrites sends them (waiting as
  // WriteParts does) and ends the hold; false when not all of them went out.
  // A reply prepared under a lock is written after the lock is released this
  // way, so that a peer slow to read delays only itself.
  void HoldWrites();
  bool FlushWrites();
  // Writes the parts without waiting: what the socket cannot take now is
  // kept and goes out ahead of later writes. False when the connection
  // failed or more than backlogLimit bytes are kept, so that a peer that
  // stops reading is noticed without anyone waiting on it.
  bool QueueParts(std::initializer_list<std::string_view> parts, size_t backlogLimit);
  // The bytes kept for sending.
  size_t Backlog() const { return Outbox.size(); }

  // One receive of at most count bytes: the count received, 0 when the peer
  // closed (the socket is closed then, see KeepsOpenAtPeerEnd) or count is
  // 0, or -1 on failure (a negative count fails with 10022 and receives
  // nothing). Small reads are
  // served from a receive buffer filled by one receive call with whatever
  // has arrived, so that a request's frames cost one call, not one each.
  int ReadBuffer(void* buffer, int count);
  // The 4 bytes of an Integer in network order, gathered as they arrive:
  // -1 when nothing arrives within the receive time-out, or when the
  // connection fails or the rest does not arrive within it (the bytes
  // already received are then lost).
  int32_t ReadInteger();
  // The counted read: n > 0 waits for exactly n bytes (empty when the
  // connection fails first, or no byte arrives within the receive
  // time-out); n = -1 drains what is waiting (at most 16 384 bytes); other
  // negatives consume 16 384 bytes; negatives answer empty.
  std::string ReadString(int count);
  // Whether the last ReadInteger or ReadString got every byte it was asked
  // for (a negative count's drain counts as whole): false when the
  // connection failed or the time-out passed first.
  bool LastReadWhole() const { return ReadWhole; }

  bool Connected();
  // Whether the peer has neither closed nor reset the connection, checked
  // without blocking and without consuming what it sent: bytes waiting count
  // as a peer that is there.
  bool PeerPresent();
  int CharactersToRead();
  bool Readable();
  bool Writable();

  // Abortive close: the peer sees a reset.
  void Disconnect();
  // Normal close: linger off, both directions shut down.
  void CloseGraceful();
  // Ends the connection in both directions without releasing the handle, so
  // that a receive blocked on another thread returns at once. The owner still
  // closes the socket.
  void Shutdown();
  // Ends this side's sending only (after a TLS close_notify): the peer reads
  // the end of the stream after what was sent, and receiving goes on. The
  // owner still closes the socket.
  void EndSending();

  // Changes the send and receive time-outs of the open socket (50 000 ms
  // unless changed).
  void SetTimeouts(int milliseconds);
  // The local port of the open socket, 0 without one.
  uint16_t LocalPort() const;

  bool ValidSocket() const { return Handle != kNoSocket; }
  // The open socket's handle (kNoSocket without one), for an event loop
  // that waits on many sockets at once; it stays this object's to close.
  TSocketHandle Descriptor() const { return Handle; }
  int LastCommandStatus() const { return Status; }
  bool LastReadTimeout() const { return ReadTimedOut; }
  const std::string& PeerIPAddress() const { return PeerAddress; }
  uint16_t PeerPort() const { return PeerPortNumber; }

  TBlockSizeFlags OutputBufferSize = TBlockSizeFlags::bsfNormal;
  std::string BindTo;
  // The service's connections count the protocol bytes they receive and
  // send in the process's metrics; set by the listener that accepted it.
  bool CountsTraffic = false;
  // A read that meets the peer's end of stream closes the socket, unless
  // this is set: the peer may have ended only its sending, so the socket
  // stays open to send to it, and later reads answer 0 again.
  bool KeepsOpenAtPeerEnd = false;

 private:
  void Adopt(TSocketHandle handle);
  void ApplyConnectionOptions(bool useNagle);
  void ApplyTimeouts(int milliseconds);
  void SetStatusFromLastError();
  // Connects the new socket to peer within timeoutMs; false with Status
  // set otherwise.
  bool ConnectWithin(sockets::TAddress peer, int timeoutMs);
  // Whether the socket is ready for reading (or writing) within one short
  // poll of kPollMicroseconds.
  bool PollReady(bool forWriting) const;
  // Waits at most timeoutMs (without limit for 0 or less) until the socket
  // is ready, across interruptions.
  bool WaitWithin(bool forWriting, int timeoutMs) const;
  int Receive(void* buffer, int count);
  void CountReceived(size_t bytes);
  void CountSent(size_t bytes);
  // Makes the TLS side of the connection without any exchange.
  bool StartTls(std::shared_ptr<const TTlsContext> context, const std::string& serverName, bool accepting,
                std::string& reason);
  int ReceiveTls(void* buffer, int count);
  size_t SendPiecesTls(std::span<const std::string_view> parts, bool wait);
  // Waits for the socket to become ready as a TLS step asked, at most
  // timeoutMs (no limit for 0 or less); false on time-out.
  bool WaitForTls(bool readable, int timeoutMs);
  // Sends the parts, from the first byte, in chunks; with wait, until all
  // are sent or the connection fails (the stall rule of WriteParts),
  // otherwise until the socket takes no more. Answers the bytes sent.
  size_t SendPieces(std::span<const std::string_view> parts, bool wait);
  void ClearOutbox();
  size_t Buffered() const { return InboxEnd - InboxBegin; }
  void SetHandle(TSocketHandle handle);
  void SetBlocking(bool blocking);
  void CloseHandle(bool abortive);

  // Changes of Handle happen on the owning thread under HandleLock, so that
  // Shutdown from another thread never touches a descriptor already reused.
  TMutex HandleLock;
  TSocketHandle Handle = kNoSocket;
  // The socket's mode: an accepted or connected socket blocks until told
  // otherwise (TLS, or a connect that asks for it).
  bool Blocking = true;
  int Status = 0;
  bool ReadTimedOut = false;
  bool ReadWhole = false;
  // Bytes received but not yet read: Inbox[InboxBegin, InboxEnd).
  std::vector<char> Inbox;
  size_t InboxBegin = 0;
  size_t InboxEnd = 0;
  // Bytes written but not yet sent (kept writes, queued writes), in order.
  std::string Outbox;
  bool HoldingWrites = false;
  // The send and receive time-outs set on the socket; 0 or less waits
  // without limit.
  int SendTimeoutMs = kTimeoutMs;
  int ReceiveTimeoutMs = kTimeoutMs;
  std::unique_ptr<TTlsSession> Tls;
  bool TlsAccepting = false;
  // Whether StepTlsHandshake has looked at the peer's first bytes.
  bool PlainGreetingChecked = false;
  std::string PeerCommonName;
  std::string TlsFailure;
  std::string PeerAddress;
  uint16_t PeerPortNumber = 0;
};

// Describes an outgoing connection.
struct TNewConnect {
  uint16_t Port = 0;
  bool UseNagle = true;
  bool UseUDP = false;
  bool UseBlocking = true;
  std::string Address;  // dotted IPv4 address or host name
  // How long the connect may wait for the peer; 0 or less waits without
  // limit.
  int TimeoutMs = TStreamSock::kTimeoutMs;
};

// The address normalisation of ConnectTo: 010.001.002.003 -> 10.1.2.3.
std::string NormaliseAddress(const std::string& address);
