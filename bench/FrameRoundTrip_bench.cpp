// A request and its reply over a loopback connection: a command code and an
// SQL text out, 9999 and "OK" back, read frame by frame as the service and
// its clients do. The peer sends and receives the same bytes with one send
// and one exact receive on each side, so the ratio shows what the framing
// costs beyond the bytes themselves.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "net/IntegerFrame.h"
#include "net/ProtocolCodes.h"
#include "net/ProtocolFrames.h"
#include "net/TStreamSock.h"

namespace {

const std::string kSql = "select code, name, price from tbl_goods where code = 'P100234' and stop = 'N'";

struct TLoopbackPair {
  TLoopbackPair() {
    Listener.Listen(0, 1, false);
    TNewConnect target;
    target.Port = Listener.LocalPort();
    target.UseNagle = false;
    target.Address = "127.0.0.1";
    Client.ConnectTo(target);
    while (!Listener.AcceptInto(Server)) {
    }
    Server->OutputBufferSize = TBlockSizeFlags::bsfHUGE;
    Client.OutputBufferSize = TBlockSizeFlags::bsfHUGE;
  }
  TStreamSock Listener;
  TStreamSock Client;
  std::unique_ptr<TStreamSock> Server;
};

void BM_RoundTrip_Ours(benchmark::State& state) {
  TLoopbackPair pair;
  std::thread server([&] {
    TStreamSock& socket = *pair.Server;
    for (;;) {
      int32_t code = socket.ReadInteger();
      if (code != 100) return;
      std::string sql = ReadTextFrame(socket);
      socket.WriteInteger(protocol::kSuccess);
      WriteTextFrame(socket, "OK");
    }
  });
  for (auto _ : state) {
    pair.Client.WriteInteger(100);
    WriteTextFrame(pair.Client, kSql);
    int32_t status = pair.Client.ReadInteger();
    std::string reply = ReadTextFrame(pair.Client);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(reply.data());
  }
  pair.Client.WriteInteger(0);
  server.join();
}

int RawReceive(int handle, char* buffer, size_t count) {
  size_t have = 0;
  while (have < count) {
    ssize_t got = recv(handle, buffer + have, count - have, 0);
    if (got <= 0) return -1;
    have += static_cast<size_t>(got);
  }
  return 0;
}

// A plain TCP loopback connection with no-delay, as the service's sockets.
void RawLoopbackPair(int& client, int& server) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  client = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  server = accept(listener, nullptr, nullptr);
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  close(listener);
}

// The same bytes, each message in one send and one exact receive.
void BM_RoundTrip_Peer(benchmark::State& state) {
  int client = -1, server = -1;
  RawLoopbackPair(client, server);
  const std::string request = PutInteger(100) + PutText(kSql);
  const std::string reply = PutInteger(protocol::kSuccess) + PutText("OK");
  std::thread responder([&] {
    std::string buffer(request.size(), '\0');
    while (RawReceive(server, buffer.data(), buffer.size()) == 0) send(server, reply.data(), reply.size(), 0);
  });
  std::string answer(reply.size(), '\0');
  for (auto _ : state) {
    send(client, request.data(), request.size(), 0);
    RawReceive(client, answer.data(), answer.size());
    benchmark::DoNotOptimize(answer.data());
  }
  shutdown(client, SHUT_RDWR);
  responder.join();
  close(client);
  close(server);
}

}  // namespace

BENCHMARK(BM_RoundTrip_Ours)->UseRealTime();
BENCHMARK(BM_RoundTrip_Peer)->UseRealTime();
