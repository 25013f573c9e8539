#pragma once

// The single entry of the Cypher front end: statement text in, checked program out.

#include <string_view>

#include "qn-core/mapping.h"
#include "qn-cypher/ast.h"
#include "qn-cypher/error.h"
#include "qn-cypher/result.h"
#include "qn-ir/view.h"

namespace qn_cypher::program {

// What the caller knows about the statement before it is compiled.
struct CompileCtx {
  // The view the statement starts under: the read view's for a read, the current state without
  // a valid-time instant inside a write transaction.
  qn_ir::view::View view;
  qn_core::mapping::Vocab vocab;
  // Whether the statement may contain write clauses.
  bool writable = false;
};

// A statement that passed the semantic checks, with a copy of its context. Owned by the
// caller and never changed after it is built.
struct CypherProgram {
  CompileCtx ctx;
  ast::Query query;
};

// Parses `text` (the whole statement; spans in errors are byte offsets into it) and checks it
// against the names of `params` (without `$`); the values are not looked at here. Returns the
// program or the first error. Keeps no state between calls and has no side effects.
[[nodiscard]] error::Result<CypherProgram> compile(std::string_view text, const value::CypherMap& params,
                                                   const CompileCtx& ctx);

}  // namespace qn_cypher::program
