// The operating system's socket calls that the stream socket, the listener
// and the TLS acceptor are made of, behind one interface:
// SocketCalls_posix.cpp (POSIX sockets) or SocketCalls_win32.cpp (Winsock 2).
// IPv4 only. A failed call answers its failure value, and LastError() then
// gives the Windows Sockets status (platform/WinsockError.h) on the calling
// thread. No call throws; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#ifdef _WIN32
// Winsock's SOCKET, without its header.
using TSocketHandle = std::uintptr_t;
inline constexpr TSocketHandle kNoSocket = ~TSocketHandle{0};
#else
using TSocketHandle = int;
inline constexpr TSocketHandle kNoSocket = -1;
#endif

namespace sockets {

// An IPv4 address in network byte order and a port.
struct TAddress {
  uint32_t Host = 0;
  uint16_t Port = 0;
};

// One socket of a wait: what is waited for, and after the wait whether it
// came (an error or hang-up counts as ready: the next call reports it).
struct TWaitEntry {
  TSocketHandle Handle = kNoSocket;
  bool ForWriting = false;
  bool Ready = false;
};

// The Windows Sockets status of the last failed call on this thread.
int LastError();
// The same as the system numbers it (errno, or WSAGetLastError()), for a
// library that leaves a socket's failure there (OpenSSL). ClearNativeError
// sets it to 0 before such a call, so that a failure that set nothing
// shows as 0.
int NativeError();
void ClearNativeError();
// Whether a native error says only that the call would have waited (or
// was interrupted), so that it may be made again.
bool WouldWait(int nativeError);
std::string NativeErrorText(int nativeError);

// A new TCP (or, with datagram, UDP) socket that child processes do not
// inherit; kNoSocket on failure.
TSocketHandle OpenSocket(bool datagram);
void CloseSocket(TSocketHandle handle);
enum class TShutdownSide { Receiving, Sending, Both };
void ShutdownSocket(TSocketHandle handle, TShutdownSide side);
void SetBlocking(TSocketHandle handle, bool blocking);

void SetNoDelay(TSocketHandle handle);
bool NoDelay(TSocketHandle handle);
void SetKeepAlive(TSocketHandle handle);
// The send and receive time-outs of blocking calls; 0 waits without limit.
void SetTimeouts(TSocketHandle handle, int milliseconds);
void SetSendBufferSize(TSocketHandle handle, int bytes);
// False when the system refuses the size.
bool SetReceiveBufferSize(TSocketHandle handle, int bytes);
// Linger on with 0 s for an abortive close (the peer sees a reset), off for
// a normal one.
void SetLinger(TSocketHandle handle, bool abortive);
// Lets a restarted service take its port back while old connections of the
// previous run linger in TIME_WAIT; a port held by a live listener still
// refuses the bind.
void AllowRebind(TSocketHandle handle);

// A dotted IPv4 address read as the Windows parser reads it ("127.1" is
// 127.0.0.1); false when it is none.
bool ParseAddress(const std::string& text, uint32_t& host);
// A strict dotted quad (a listener's BindTo); false when it is none.
bool ParseDottedQuad(const std::string& text, uint32_t& host);
// Whether the address is one of this machine's loopback block 127.0.0.0/8.
bool IsLoopback(uint32_t host);
// The first IPv4 address of a host name; false when the lookup fails.
bool LookUpHost(const std::string& name, uint32_t& host);
std::string FormatHost(uint32_t host);

// Begins a connect: 0 when it is connected (a blocking socket waits for
// that), wsa::kInProgress while it goes on on a socket that does not block
// (wait until the socket is writable, then ask ConnectOutcome), else the
// status of the failure.
int StartConnect(TSocketHandle handle, TAddress peer);
int ConnectOutcome(TSocketHandle handle);
// False with LastError() when the bind or the listen fails.
bool BindAndListen(TSocketHandle handle, TAddress local, int backlog);
// A connection taken from the backlog, not inherited by child processes;
// kNoSocket on failure.
TSocketHandle Accept(TSocketHandle listener, TAddress& peer);
// How many connections wait in a listening socket's backlog to be accepted
// (where the system does not say how many, 1 while any waits).
size_t PendingConnections(TSocketHandle listener);
// 0 without a bound socket.
uint16_t LocalPort(TSocketHandle handle);

// One receive that blocks as the socket does, taken up again after an
// interruption; 0 at the peer's end of stream, -1 on failure.
int Receive(TSocketHandle handle, void* buffer, size_t count);
// Copies the bytes waiting without consuming them and without waiting:
// their count, 0 at the peer's end of stream, or -1 with status
// wsa::kWouldBlock when none is there yet, else the failure's. blocking says
// the mode the socket is in.
int Peek(TSocketHandle handle, void* buffer, size_t count, bool blocking, int& status);
// Sends the pieces as one gathered send that takes what the socket can take
// now, without waiting: the count sent, or -1 (wsa::kWouldBlock or
// wsa::kTimedOut when there is no room; a vanished peer is a failure, never
// a signal). blocking says the mode the socket is in.
long SendNow(TSocketHandle handle, std::span<const std::string_view> pieces, bool blocking);
// The bytes received and not yet read; -1 when the system does not say.
int BytesWaiting(TSocketHandle handle);

// Waits at most timeout (without limit when negative) until one of the
// sockets is ready: answers how many are, 0 after the time-out, -1 on failure
// (an interrupted wait too, with wsa::kInterrupted).
int WaitForSockets(std::span<TWaitEntry> entries, std::chrono::microseconds timeout);

// How many sockets the process may have open at once; 0 without such a
// limit.
size_t SocketLimit();

}  // namespace sockets
