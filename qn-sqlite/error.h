#pragma once

// Every failure of the SQLite binding becomes the shared `Sqlite` error: SQLite's own failures
// keep SQLite's message and extended result code; failures of the binding itself (a NUL byte
// in a path or SQL text, a wrong parameter count, text that is not UTF-8 where text is
// required) carry the binding's description and code 1.

#include <string>

#include "qn-core/error.h"

struct sqlite3;

namespace qn_sqlite {

// The error SQLite reported with result code `rc` on `db`. `db` may be null (a connection that
// could not even be allocated); the message is then SQLite's description of the code.
qn_core::Error map_err(sqlite3* db, int rc);

// A failure of the binding, not of SQLite: `message` with primary and extended code 1.
qn_core::Error binding_err(std::string message);

}  // namespace qn_sqlite
