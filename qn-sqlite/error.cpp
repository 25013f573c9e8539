#include "qn-sqlite/error.h"

#include <sqlite3.h>

namespace qn_sqlite {

qn_core::Error map_err(sqlite3* db, int rc) {
  // sqlite3_errmsg falls back to the code's description when nothing more specific was set,
  // and reports "out of memory" for a null handle; sqlite3_errstr is the plain description.
  const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (text == nullptr || *text == '\0') text = sqlite3_errstr(rc);
  return qn_core::error::Sqlite{text != nullptr ? std::string(text) : std::string("unknown error"),
                                rc & 0xFF, rc};
}

qn_core::Error binding_err(std::string message) {
  return qn_core::error::Sqlite{std::move(message), 1, 1};
}

}  // namespace qn_sqlite
