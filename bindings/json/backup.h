#pragma once

// The operation `backup`: a copy of a database in use, taken through the handle's own
// connections.

#include <memory>

#include "bindings/json/lib.h"
#include "quarnel/db.h"

namespace quarnel_json::backup {

// {"path": target} -> {"t": the last transaction in the copy}. The target must name no file
// yet and must not be the database itself.
ApiResult<Json> run(const std::shared_ptr<quarnel::db::Db>& db, const Json& args);

}  // namespace quarnel_json::backup
