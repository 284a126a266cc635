#include "platform/WinsockError.h"

#include <winsock2.h>

// Windows Sockets reports its status numbers itself: the system's own
// constants and the names the rest of the system uses must agree.
static_assert(wsa::kInterrupted == WSAEINTR && wsa::kBadFile == WSAEBADF && wsa::kAccess == WSAEACCES &&
              wsa::kFault == WSAEFAULT && wsa::kInvalid == WSAEINVAL && wsa::kTooManyFiles == WSAEMFILE);
static_assert(wsa::kWouldBlock == WSAEWOULDBLOCK && wsa::kInProgress == WSAEINPROGRESS &&
              wsa::kAlready == WSAEALREADY && wsa::kNotSocket == WSAENOTSOCK && wsa::kMessageSize == WSAEMSGSIZE);
static_assert(wsa::kAddressInUse == WSAEADDRINUSE && wsa::kAddressNotAvailable == WSAEADDRNOTAVAIL &&
              wsa::kNetDown == WSAENETDOWN && wsa::kNetUnreachable == WSAENETUNREACH &&
              wsa::kConnectionAborted == WSAECONNABORTED && wsa::kConnectionReset == WSAECONNRESET &&
              wsa::kNoBufferSpace == WSAENOBUFS && wsa::kNotConnected == WSAENOTCONN && wsa::kShutdown == WSAESHUTDOWN);
static_assert(wsa::kTimedOut == WSAETIMEDOUT && wsa::kConnectionRefused == WSAECONNREFUSED &&
              wsa::kHostDown == WSAEHOSTDOWN && wsa::kHostUnreachable == WSAEHOSTUNREACH &&
              wsa::kHostNotFound == WSAHOST_NOT_FOUND);
