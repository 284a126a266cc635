#include "platform/TThread.h"

#include <system_error>

TThread::TThread(std::function<void()> body, size_t stackSize) : Body(std::move(body)) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stackSize);
  int error = pthread_create(&Handle, &attributes, &TThread::Run, this);
  pthread_attr_destroy(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
  Joinable = true;
}

TThread::~TThread() { Join(); }

void TThread::Join() {
  if (!Joinable) return;
  pthread_join(Handle, nullptr);
  Joinable = false;
}

void* TThread::Run(void* self) {
  static_cast<TThread*>(self)->Body();
  return nullptr;
}
