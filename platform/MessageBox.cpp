#include "platform/MessageBox.h"

#include <cstdio>
#include <mutex>

#include "platform/GbkText.h"
#include "platform/TMutex.h"

namespace {

// Prints the box to standard error as one UTF-8 line and presses the default
// button: service mode and headless runs have nobody to click.
class THeadlessMessageBox : public TMessageBoxBackend {
 public:
  int Show(const std::string& text, unsigned flags, const std::string& caption) override {
    std::fprintf(stderr, "[%s] %s\n", GbkToUtf8(caption).c_str(), GbkToUtf8(text).c_str());
    std::fflush(stderr);
    return DefaultButton(flags);
  }
};

TMutex BackendLock;
std::shared_ptr<TMessageBoxBackend> Backend GUARDED_BY(BackendLock) = std::make_shared<THeadlessMessageBox>();

}  // namespace

std::shared_ptr<TMessageBoxBackend> SetMessageBoxBackend(std::shared_ptr<TMessageBoxBackend> backend) {
  if (!backend) backend = std::make_shared<THeadlessMessageBox>();
  TMutexLock guard(BackendLock);
  std::swap(Backend, backend);
  return backend;
}

int PlatformMessageBox(const std::string& text, unsigned flags, const std::string& caption) {
  std::shared_ptr<TMessageBoxBackend> backend;
  {
    TMutexLock guard(BackendLock);
    backend = Backend;
  }
  return backend->Show(text, flags, caption);
}

int DefaultButton(unsigned flags) {
  const bool second = (flags & mb::kDefaultButton2) != 0;
  switch (flags & 0x0F) {
    case mb::kYesNo: return second ? mb::kIdNo : mb::kIdYes;
    case mb::kOkCancel: return second ? mb::kIdCancel : mb::kIdOk;
    default: return mb::kIdOk;
  }
}
