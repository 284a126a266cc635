#include "platform/TThread.h"

#include <pthread.h>

#include <system_error>

struct TThread::TNative {
  explicit TNative(std::function<void()> body) : Body(std::move(body)) {}

  static void* Run(void* self) {
    static_cast<TNative*>(self)->Body();
    return nullptr;
  }

  std::function<void()> Body;
  pthread_t Handle{};
};

TThread::TThread(std::function<void()> body, size_t stackSize) {
  auto native = std::make_unique<TNative>(std::move(body));
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stackSize);
  int error = pthread_create(&native->Handle, &attributes, &TNative::Run, native.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
  Native = std::move(native);
}

TThread::~TThread() { Join(); }

void TThread::Join() {
  if (!Native) return;
  pthread_join(Native->Handle, nullptr);
  Native.reset();
}
