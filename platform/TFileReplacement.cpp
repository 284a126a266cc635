#include "platform/TFileReplacement.h"

#include <random>

namespace {

// The temporary names start with this, so that leftovers of a killed run
// can be told from anything else in the folder; kept short, because the
// folder's names may already be near the 255-byte limit.
const char kTemporaryPrefix[] = ".kitsetup-";

std::string RandomSuffix() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix += kLetters[pick(generator)];
  return suffix;
}

}  // namespace

std::string TFileReplacement::TemporaryName() { return kTemporaryPrefix + RandomSuffix(); }

bool TFileReplacement::IsOneEntry(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}
