// The server's TLS certificates as the listener uses them: read from their
// files at start and again on request (SIGHUP), without touching the
// connections made so far, which keep the context they began with. Owned by
// whoever runs the listener; Current is called by the listener's thread,
// Reload by the owner's.
#pragma once

#include <memory>
#include <string>

#include "net/TTlsContext.h"
#include "platform/TMutex.h"

class TTlsCertificates {
 public:
  // Reads the files at once; throws ETlsError.
  explicit TTlsCertificates(TTlsFiles files);

  // Reads the files again (the same names, or new ones) and uses them for
  // every connection from now on; throws ETlsError and keeps the old ones
  // when they cannot be used.
  void Reload(const TTlsFiles& files) EXCLUDES(ContextLock);
  std::shared_ptr<const TTlsContext> Current() const EXCLUDES(ContextLock);
  TTlsFiles Files() const EXCLUDES(ContextLock);

  // A warning when the key file can be read by accounts other than its
  // owner, else empty.
  static std::string KeyFileWarning(const std::string& keyFile);

 private:
  mutable TMutex ContextLock;
  TTlsFiles LoadedFiles GUARDED_BY(ContextLock);
  std::shared_ptr<const TTlsContext> Context GUARDED_BY(ContextLock);
};
