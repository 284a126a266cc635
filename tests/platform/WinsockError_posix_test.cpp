#include "platform/WinsockError.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(WsaErrorFromErrno, MapsToWindowsSocketsNumbers) {
  struct {
    int error;
    int status;
  } cases[] = {
      {ECONNRESET, 10054}, {EPIPE, 10054},  {ECONNABORTED, 10053}, {EAGAIN, 10060},      {ETIMEDOUT, 10060},
      {EADDRINUSE, 10048}, {ECONNREFUSED, 10061}, {ENOTSOCK, 10038}, {ENOBUFS, 10055}, {0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(WsaErrorFromErrno(c.error), c.status) << c.error;
}
