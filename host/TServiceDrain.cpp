#include "host/TServiceDrain.h"

#include <utility>

TServiceDrain::TServiceDrain(TRmodbSvr& service, std::chrono::seconds timeout, TConsolePoster& poster,
                             std::function<void()> ended)
    : Service(service) {
  Service.BeginDrain(timeout);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Waiter = std::thread([this, deadline, &poster, alive = std::weak_ptr<int>(Alive), ended = std::move(ended)] {
    Service.WaitUntilDrained(deadline);
    poster.Post([alive, ended] {
      if (alive.lock()) ended();
    });
  });
}

TServiceDrain::~TServiceDrain() {
  Service.EndDrain();
  Waiter.join();
}
