#pragma once

// The operation `backup`: a copy of a database in use, taken through the handle's own
// connections.

#include <memory>
#include <optional>
#include <string>

#include "bindings/json/lib.h"
#include "quarnel/db.h"

namespace quarnel_json::backup {

// Why the text `path` cannot name a database file, as the words that follow its quoted name:
// it holds a NUL byte, or ends in a separator. None when it can; the file system is not asked.
std::optional<std::string> name_problem(const std::string& path);

// {"path": target} -> {"t": the last transaction in the copy}. The target must name no file
// yet and must not be the database itself.
ApiResult<Json> run(const std::shared_ptr<quarnel::db::Db>& db, const Json& args);

}  // namespace quarnel_json::backup
