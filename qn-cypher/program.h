#pragma once

// The single entry of the Cypher front end: statement text in, checked program out.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "qn-core/lru.h"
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
// caller and never changed after it is built; the checked tree may be shared with a
// `StatementCache` and other programs of the same text.
struct CypherProgram {
  CompileCtx ctx;
  std::shared_ptr<const ast::Query> query;
};

// Parses `text` (the whole statement; spans in errors are byte offsets into it) and checks it
// against the names of `params` (without `$`); the values are not looked at here. Returns the
// program or the first error. Keeps no state between calls and has no side effects.
[[nodiscard]] error::Result<CypherProgram> compile(std::string_view text, const value::CypherMap& params,
                                                   const CompileCtx& ctx);

// Checked statements kept by what their check depends on (the text, whether writes are
// allowed, the parameter names), so that a statement run again is neither parsed nor checked
// again. Neither the vocabulary nor the view enters the tree, and parameter values are not
// looked at, so one entry serves every run of its text. A text that fails is not kept: it is
// compiled again, and fails the same way, each time. Thread-safe.
class StatementCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 512;

  explicit StatementCache(std::size_t capacity = kDefaultCapacity) : trees_(capacity) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The same as `compile`, reusing the checked tree of an earlier call with the same key.
  [[nodiscard]] error::Result<CypherProgram> compile(std::string_view text, const value::CypherMap& params,
                                                     const CompileCtx& ctx);

 private:
  std::mutex mu_;
  qn_core::Lru<std::string, std::shared_ptr<const ast::Query>> trees_;
};

}  // namespace qn_cypher::program
