#pragma once

// The transaction operations of the JSON API and the write operations built on them:
// `transact` (commit or dry run), `cypherWrite` (one Cypher statement as a transaction) and
// `with` (speculative operations, then reads of the uncommitted state, then everything rolled
// back).

#include <memory>
#include <string>
#include <vector>

#include "bindings/json/lib.h"
#include "bindings/json/value.h"
#include "qn-core/engine/tx.h"
#include "quarnel/db.h"

namespace quarnel_json::tx {

ApiResult<Json> transact(const std::shared_ptr<quarnel::db::Db>& db, const Json& args);
// The same answer as text, byte for byte what the JSON writer gives the tree: a transaction's
// report and results list every statement it wrote, so no tree is built for them. `args` is
// the outline of the argument text `text` without the operations (parse_outline on "ops"),
// which are read from `text` one at a time as they are applied: the whole text has been read
// once, so an argument that is not JSON still fails before anything is written.
ApiResult<std::string> transact_text(const std::shared_ptr<quarnel::db::Db>& db, const Outline& args,
                                     std::string_view text);
// One Cypher statement in a write transaction of its own: its result with the report added.
ApiResult<Json> cypher_write(const std::shared_ptr<quarnel::db::Db>& db, const Json& args);
ApiResult<Json> with(const std::shared_ptr<quarnel::db::Db>& db, const Json& args);

}  // namespace quarnel_json::tx
