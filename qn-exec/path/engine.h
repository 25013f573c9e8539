#pragma once

// The path engine: runs one path search on a connection. It parses the path text, takes the
// compiled automaton from its cache (or compiles it), turns an as-of instant into a
// transaction number, resolves the automaton's letters against the term dictionary and runs
// the search of the requested mode, handing rows to a sink as they are found.
//
// One engine serves every connection and thread of a database. Its only shared state is the
// automaton cache, whose mutex is held for one lookup or one insertion, never while parsing,
// compiling, reading or searching; two threads missing on one text may both compile (the
// later insertion wins, and the results are equal). A running search holds its own reference
// to its automaton, so an eviction never invalidates it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qn-core/exec.h"
#include "qn-core/id.h"
#include "qn-core/lru.h"
#include "qn-core/view.h"
#include "qn-exec/path/automaton.h"
#include "qn-exec/path/fetch.h"
#include "qn-exec/path/row.h"
#include "qn-exec/path/search/search.h"
#include "qn-exec/path/syntax.h"
#include "qn-ir/path.h"

namespace qn_exec::path::engine {

using qn_core::ObjectId;
using qn_core::Result;

inline constexpr std::size_t kAutomatonCacheSize = 64;

// One search; borrowed by the engine for the call.
struct PathRequest {
  qn_core::view::TimeView view;
  std::optional<ObjectId> end;             // only paths ending here; REACH and shortest stop there
  std::optional<std::uint32_t> max_hops;   // none: no hop bound
  std::string_view path;                   // the path expression text
  ObjectId start;
  qn_ir::PathMode mode = qn_ir::PathMode::Reach;
  // `max_hops` is a cap standing in for a larger bound or none: a search it stops with moves
  // left that lead somewhere new fails with PathLimitExceeded (the hop limit).
  bool capped = false;
  // Whether rows carry their path (REACH rows never do).
  bool with_path = true;
};

using Sink = search::Sink;

// Loads the database vocabulary on one connection, for path texts that use bare names or
// prefixes beyond the fixed ones. Installed by whoever owns the engine's database.
using VocabLoader =
    std::function<Result<std::unique_ptr<syntax::NameResolver>>(qn_core::Executor& exec)>;

// The vocabulary source of one request: loads the vocabulary on first need and keeps it for the
// rest of the request. A load error is returned unchanged and nothing is kept.
class Lazy final : public syntax::VocabSource {
 public:
  Lazy(qn_core::Executor& exec, const VocabLoader* loader) : exec_(exec), loader_(loader) {}
  [[nodiscard]] Result<const syntax::NameResolver*> vocab() override;

 private:
  qn_core::Executor& exec_;
  const VocabLoader* loader_;
  std::unique_ptr<syntax::NameResolver> loaded_;
};

class PathEngine {
 public:
  // `max_states` bounds every search (PathLimitExceeded past it); `fetch_batch` frontier nodes
  // go into one statement (0 is taken as 1); `max_hops` is the hop cap callers apply where they
  // must (the search itself never does).
  PathEngine(std::uint64_t max_states, std::uint64_t fetch_batch, std::uint32_t max_hops);

  PathEngine(const PathEngine&) = delete;
  PathEngine& operator=(const PathEngine&) = delete;

  // Runs `req` on `exec`, rows to `sink` while the search runs. Errors in this order, each
  // before any row: the path text (Parse), a too complex expression (Unsupported), database
  // errors of the instant lookup and letter resolution; then fetch errors, PathLimitExceeded
  // and sink errors. A sink answering stop ends the request successfully.
  [[nodiscard]] Result<void> run(qn_core::Executor& exec, const PathRequest& req, Sink sink) const;
  // `run` collecting every row; on error only the error (rows found before are dropped).
  [[nodiscard]] Result<std::vector<row::PathRow>> eval(qn_core::Executor& exec, const PathRequest& req) const;

  std::uint64_t max_states() const { return max_states_; }
  std::uint64_t fetch_batch() const { return fetch_batch_; }
  std::uint32_t max_hops() const { return max_hops_; }

  // Installs the vocabulary loader used for names that need the database vocabulary. Without
  // one, such a name fails with Unsupported. Call before the engine is shared between threads.
  void set_vocab_loader(VocabLoader loader) { vocab_loader_ = std::move(loader); }
  const VocabLoader* vocab_loader() const { return &vocab_loader_; }

  // The number of automata compiled so far (cache misses that compiled successfully or not).
  std::uint64_t compiles() const;

 private:
  [[nodiscard]] Result<std::shared_ptr<const automaton::Dfa>> automaton_for(const qn_ir::PathExpr& expr) const;

  std::uint64_t max_states_;
  std::uint64_t fetch_batch_;
  std::uint32_t max_hops_;
  VocabLoader vocab_loader_;
  mutable std::mutex mu_;
  mutable qn_core::Lru<std::string, std::shared_ptr<const automaton::Dfa>> cache_;
  mutable std::uint64_t compiles_ = 0;
  mutable fetch::NbBuffers buffers_;  // locks itself
};

}  // namespace qn_exec::path::engine
