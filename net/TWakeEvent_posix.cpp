#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "net/TWakeEvent.h"

TWakeEvent::TWakeEvent() : Reader(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), Writer(Reader) {
  if (Reader < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

TWakeEvent::~TWakeEvent() { close(Reader); }

void TWakeEvent::Signal() {
  const uint64_t one = 1;
  // Only fails when the counter is full, and then it is readable already.
  [[maybe_unused]] const ssize_t written = write(Writer, &one, sizeof one);
}

void TWakeEvent::Clear() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(Reader, &count, sizeof count);
}
