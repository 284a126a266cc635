#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/ProgramEnvironment.h"

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::optional<std::string> Utf8Variable(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

// The streams are bytes already.
void UseBinaryStandardStreams() {}

bool ErrorsGoToTerminal() { return isatty(STDERR_FILENO) == 1; }

std::string SecretFileRefusal(const std::string& name, const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return "cannot read " + name + " " + path + ": " + std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return name + " " + path + " is no regular file";
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) return name + " " + path + " may be read by other accounts: chmod 600 it";
  return std::string();
}
