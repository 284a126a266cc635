// Socket status codes as the rest of the system sees them: the Windows Sockets
// numbers. On Windows the socket calls report them as they are; on POSIX
// systems errno values are turned into them here and nowhere else.
#pragma once

#include <string>

namespace wsa {
constexpr int kNoError = 0;
constexpr int kInterrupted = 10004;        // WSAEINTR
constexpr int kBadFile = 10009;            // WSAEBADF
constexpr int kAccess = 10013;             // WSAEACCES
constexpr int kFault = 10014;              // WSAEFAULT: also a failed name lookup
constexpr int kInvalid = 10022;            // WSAEINVAL
constexpr int kTooManyFiles = 10024;       // WSAEMFILE
constexpr int kWouldBlock = 10035;         // WSAEWOULDBLOCK
constexpr int kInProgress = 10036;         // WSAEINPROGRESS
constexpr int kAlready = 10037;            // WSAEALREADY
constexpr int kNotSocket = 10038;          // WSAENOTSOCK
constexpr int kMessageSize = 10040;        // WSAEMSGSIZE
constexpr int kAddressInUse = 10048;       // WSAEADDRINUSE
constexpr int kAddressNotAvailable = 10049;  // WSAEADDRNOTAVAIL
constexpr int kNetDown = 10050;            // WSAENETDOWN
constexpr int kNetUnreachable = 10051;     // WSAENETUNREACH
constexpr int kConnectionAborted = 10053;  // WSAECONNABORTED
constexpr int kConnectionReset = 10054;    // WSAECONNRESET
constexpr int kNoBufferSpace = 10055;      // WSAENOBUFS
constexpr int kNotConnected = 10057;       // WSAENOTCONN
constexpr int kShutdown = 10058;           // WSAESHUTDOWN
constexpr int kTimedOut = 10060;           // WSAETIMEDOUT
constexpr int kConnectionRefused = 10061;  // WSAECONNREFUSED
constexpr int kHostDown = 10064;           // WSAEHOSTDOWN
constexpr int kHostUnreachable = 10065;    // WSAEHOSTUNREACH
constexpr int kHostNotFound = 11001;       // WSAHOST_NOT_FOUND
}  // namespace wsa

#ifndef _WIN32
// The Windows Sockets status for a failed socket call's errno.
int WsaErrorFromErrno(int error);
#endif

// The fixed English text of a status code; "Unknown Socket Error (10,099)"
// for codes outside the table.
std::string SocketErrorText(int code);
