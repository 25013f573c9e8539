#pragma once

// The single entry of the Cypher front end: statement text in, checked program out.

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "qn-core/mapping.h"
#include "qn-cypher/ast.h"
#include "qn-cypher/error.h"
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
// with the given parameter names (without `$`). Returns the program or the first error.
// Keeps no state between calls and has no side effects.
[[nodiscard]] error::Result<CypherProgram> compile_with_names(std::string_view text,
                                                              std::set<std::string, std::less<>> param_names,
                                                              const CompileCtx& ctx);

// `compile_with_names` with the keys of the statement's parameter map; the values are not
// looked at during compile.
template <class Value, class Less>
[[nodiscard]] error::Result<CypherProgram> compile(std::string_view text, const std::map<std::string, Value, Less>& params,
                                                   const CompileCtx& ctx) {
  std::set<std::string, std::less<>> names;
  for (const auto& entry : params) names.insert(names.end(), entry.first);
  return compile_with_names(text, std::move(names), ctx);
}

}  // namespace qn_cypher::program
