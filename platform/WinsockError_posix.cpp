#include "platform/WinsockError.h"

#include <cerrno>

int WsaErrorFromErrno(int error) {
  switch (error) {
    case 0: return wsa::kNoError;
    case EINTR: return wsa::kInterrupted;
    case EBADF: return wsa::kBadFile;
    case EACCES: case EPERM: return wsa::kAccess;
    case EFAULT: return wsa::kFault;
    case EINVAL: return wsa::kInvalid;
    case EMFILE: case ENFILE: return wsa::kTooManyFiles;
    // A blocking socket whose receive or send time-out ran out reports
    // EAGAIN; Windows Sockets reports that as a time-out.
    case EAGAIN: return wsa::kTimedOut;
    case EINPROGRESS: return wsa::kInProgress;
    case EALREADY: return wsa::kAlready;
    case ENOTSOCK: return wsa::kNotSocket;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return wsa::kMessageSize;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return wsa::kAddressInUse;
    case EADDRNOTAVAIL: return wsa::kAddressNotAvailable;
    case ENETDOWN: return wsa::kNetDown;
    case ENETUNREACH: return wsa::kNetUnreachable;
    case ENETRESET: return 10052;
    case ECONNABORTED: return wsa::kConnectionAborted;
    // Sending on a connection the peer has reset or closed fails with EPIPE
    // here; Windows Sockets calls that a reset.
    case ECONNRESET: case EPIPE: return wsa::kConnectionReset;
    case ENOBUFS: case ENOMEM: return wsa::kNoBufferSpace;
    case EISCONN: return 10056;
    case ENOTCONN: return wsa::kNotConnected;
    case ESHUTDOWN: return wsa::kShutdown;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return wsa::kTimedOut;
    case ECONNREFUSED: return wsa::kConnectionRefused;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return wsa::kHostDown;
    case EHOSTUNREACH: return wsa::kHostUnreachable;
    case ENOTEMPTY: return 10066;
    case EUSERS: return 10068;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case EREMOTE: return 10071;
    default: return 10000 + error;
  }
}
