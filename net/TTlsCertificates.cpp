#include "net/TTlsCertificates.h"

#include <sys/stat.h>

#include <cstdio>

TTlsCertificates::TTlsCertificates(TTlsFiles files)
    : LoadedFiles(files), Context(TTlsContext::ForServer(files)) {}

void TTlsCertificates::Reload(const TTlsFiles& files) {
  std::shared_ptr<const TTlsContext> context = TTlsContext::ForServer(files);
  TMutexLock guard(ContextLock);
  LoadedFiles = files;
  Context = std::move(context);
}

std::shared_ptr<const TTlsContext> TTlsCertificates::Current() const {
  TMutexLock guard(ContextLock);
  return Context;
}

TTlsFiles TTlsCertificates::Files() const {
  TMutexLock guard(ContextLock);
  return LoadedFiles;
}

std::string TTlsCertificates::KeyFileWarning(const std::string& keyFile) {
  struct stat status {};
  if (stat(keyFile.c_str(), &status) != 0 || (status.st_mode & (S_IRWXG | S_IRWXO)) == 0) return "";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return "warning: the TLS key file " + keyFile + " can be read by other accounts (mode " + mode +
         "); chmod 600 it";
}
