#include "net/TServerCore.h"

#include "platform/MessageBox.h"

TServerCore::~TServerCore() {
  Stop();
  ListenerThread.reset();
}

void TServerCore::Start() {
  if (Active) return;
  if (!OnNewConnect) {
    PlatformMessageBox("You must specify a OnNewConnect Event!", mb::kOk | mb::kIconWarning | mb::kSystemModal,
                       "Developer Trap #1!");
    return;
  }
  // A previous run's workers may still be finishing; they end before the
  // new pool is made.
  ListenerThread.reset();
  Active = true;
  ListenerThread = std::make_unique<TServerCoreThread>(static_cast<const TListenerSettings&>(*this));
}

void TServerCore::Stop() {
  if (!Active) return;
  Active = false;
  if (ListenerThread) ListenerThread->Stop();
}

void TServerCore::AbortConnections() {
  if (ListenerThread) ListenerThread->AbortConnections();
}

void TServerCore::Drain() {
  Active = false;
  if (ListenerThread) ListenerThread->Drain();
}

size_t TServerCore::RequestsInProgress() const { return ListenerThread ? ListenerThread->RequestsInProgress() : 0; }

bool TServerCore::WaitUntilDrained(std::chrono::steady_clock::time_point deadline) const {
  return !ListenerThread || ListenerThread->WaitUntilDrained(deadline);
}

void TServerCore::EndDrainWait() const {
  if (ListenerThread) ListenerThread->EndDrainWait();
}

void TServerCore::JoinWorkers() {
  if (ListenerThread) ListenerThread->JoinWorkers();
}

bool TServerCore::WaitUntilListening() {
  if (!ListenerThread) return false;
  ListenerThread->WaitUntilReady();
  return ListenerThread->Listening();
}

uint16_t TServerCore::ListeningPort() const { return ListenerThread ? ListenerThread->LocalPort() : 0; }

uint16_t TServerCore::ListeningTlsPort() const { return ListenerThread ? ListenerThread->TlsLocalPort() : 0; }
