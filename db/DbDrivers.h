// Opens a physical session for a resolved connection target with the
// matching driver. Throws EDatabaseError with the driver's message when the
// database cannot be opened.
#pragma once

#include <memory>

#include "db/TConnectionTarget.h"
#include "db/TDbSession.h"

std::unique_ptr<TDbSession> OpenSession(const TConnectionTarget& target, int connectTimeoutSeconds);

std::unique_ptr<TDbSession> OpenSqliteSession(const TConnectionTarget& target);
std::unique_ptr<TDbSession> OpenOdbcSession(const TConnectionTarget& target, int connectTimeoutSeconds);
