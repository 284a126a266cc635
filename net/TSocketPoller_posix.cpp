#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "net/TSocketPoller.h"

namespace {

uint32_t EventsOf(TSocketInterest interest) {
  switch (interest) {
    case TSocketInterest::None: return 0;
    case TSocketInterest::Read: return EPOLLIN;
    case TSocketInterest::Write: return EPOLLOUT;
  }
  return 0;
}

}  // namespace

struct TSocketPoller::TState {
  int Handle = -1;
  std::vector<epoll_event> Events;
};

TSocketPoller::TSocketPoller() : State(std::make_unique<TState>()) {
  State->Handle = epoll_create1(EPOLL_CLOEXEC);
  if (State->Handle < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
}

TSocketPoller::~TSocketPoller() { close(State->Handle); }

void TSocketPoller::Add(TSocketHandle handle, uint64_t id, TSocketInterest interest) {
  epoll_event event{};
  event.events = EventsOf(interest);
  event.data.u64 = id;
  epoll_ctl(State->Handle, EPOLL_CTL_ADD, handle, &event);
}

void TSocketPoller::Change(TSocketHandle handle, uint64_t id, TSocketInterest interest) {
  epoll_event event{};
  event.events = EventsOf(interest);
  event.data.u64 = id;
  epoll_ctl(State->Handle, EPOLL_CTL_MOD, handle, &event);
}

void TSocketPoller::Remove(TSocketHandle handle) { epoll_ctl(State->Handle, EPOLL_CTL_DEL, handle, nullptr); }

size_t TSocketPoller::Wait(std::span<uint64_t> ready, int timeoutMs) {
  State->Events.resize(ready.size());
  const int count = epoll_wait(State->Handle, State->Events.data(), static_cast<int>(ready.size()), timeoutMs);
  for (int i = 0; i < count; ++i) ready[static_cast<size_t>(i)] = State->Events[static_cast<size_t>(i)].data.u64;
  return count > 0 ? static_cast<size_t>(count) : 0;
}
