#include <winsock2.h>

#include <algorithm>
#include <vector>

#include "net/TSocketPoller.h"

struct TSocketPoller::TState {
  struct TEntry {
    SOCKET Handle;
    uint64_t Id;
    TSocketInterest Interest;
  };
  std::vector<TEntry> Entries;
  // What each wait hands to WSAPoll: the entries waited on for something
  // (WSAPoll takes no entry that asks for nothing), and their ids.
  std::vector<WSAPOLLFD> Polled;
  std::vector<uint64_t> PolledIds;
  // Where the next wait starts reporting, so that sockets late in the table
  // are not passed over when more are ready than one wait reports.
  size_t Start = 0;

  std::vector<TEntry>::iterator Find(SOCKET handle) {
    return std::find_if(Entries.begin(), Entries.end(), [&](const TEntry& entry) { return entry.Handle == handle; });
  }
};

TSocketPoller::TSocketPoller() : State(std::make_unique<TState>()) {}

TSocketPoller::~TSocketPoller() = default;

void TSocketPoller::Add(TSocketHandle handle, uint64_t id, TSocketInterest interest) {
  State->Entries.push_back({handle, id, interest});
}

void TSocketPoller::Change(TSocketHandle handle, uint64_t id, TSocketInterest interest) {
  const auto entry = State->Find(handle);
  if (entry != State->Entries.end()) *entry = {handle, id, interest};
}

void TSocketPoller::Remove(TSocketHandle handle) {
  const auto entry = State->Find(handle);
  if (entry == State->Entries.end()) return;
  *entry = State->Entries.back();
  State->Entries.pop_back();
}

size_t TSocketPoller::Wait(std::span<uint64_t> ready, int timeoutMs) {
  State->Polled.clear();
  State->PolledIds.clear();
  for (const auto& entry : State->Entries) {
    if (entry.Interest == TSocketInterest::None) continue;
    const SHORT events = entry.Interest == TSocketInterest::Read ? POLLRDNORM : POLLWRNORM;
    State->Polled.push_back({entry.Handle, events, 0});
    State->PolledIds.push_back(entry.Id);
  }
  if (State->Polled.empty()) {
    // WSAPoll takes no empty set: the wait is only the time-out's.
    Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    return 0;
  }
  const int count = WSAPoll(State->Polled.data(), static_cast<ULONG>(State->Polled.size()), timeoutMs);
  if (count <= 0) return 0;
  size_t reported = 0;
  const size_t size = State->Polled.size();
  const size_t start = State->Start % size;
  for (size_t i = 0; i < size && reported < ready.size(); ++i) {
    const size_t at = (start + i) % size;
    if (State->Polled[at].revents != 0) ready[reported++] = State->PolledIds[at];
  }
  State->Start = start + 1;
  return reported;
}
