#include "TSilentListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

TSilentListener::TSilentListener() {
  Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  // A backlog of 0 takes one connection; Linux drops the requests that find
  // the queue full, whatever syncookies are set to.
  if (bind(Listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(Listener, 0) != 0 ||
      getsockname(Listener, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    close(Listener);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  ListenPort = ntohs(local.sin_port);
  // The first connection fills the queue once it is established; a second
  // one makes sure, its request left unanswered like the test's.
  for (int i = 0; i < 2; ++i) {
    const int queued = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(queued, reinterpret_cast<sockaddr*>(&local), sizeof local);
    Queued.push_back(queued);
  }
  pollfd first{Queued.front(), POLLOUT, 0};
  if (poll(&first, 1, 5000) != 1) throw std::runtime_error("the accept queue of 127.0.0.1 did not fill");
}

TSilentListener::~TSilentListener() {
  for (int queued : Queued) close(queued);
  close(Listener);
}
