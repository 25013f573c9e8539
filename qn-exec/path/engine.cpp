/*
 * Parses the request's text, with the database vocabulary loaded only if the text needs it, then
 * takes the automaton from an LRU cache keyed by canonical text or compiles it outside the lock.
 * It turns the requested view into a transaction bound, resolves the automaton's letters, and
 * hands a fetcher, a state budget and the request to the search of the requested mode. The mutex
 * guards only the cache and the compile counter.
 */
#include "qn-exec/path/engine.h"

#include "qn-exec/path/fetch.h"
#include "qn-exec/path/resolve.h"
#include "qn-exec/scan.h"
#include "qn-ir/display.h"

namespace qn_exec::path::engine {

Result<const syntax::NameResolver*> Lazy::vocab() {
  // The first successful load is kept; on a load error `loaded_` stays empty, so a later call in
  // the same request tries the loader again.
  if (loaded_) return loaded_.get();
  if (!loader_ || !*loader_)
    return qn_core::fail(qn_core::error::Unsupported{"path names that need the database vocabulary"});
  QN_TRY_ASSIGN(loaded_, (*loader_)(exec_));
  return loaded_.get();
}

PathEngine::PathEngine(std::uint64_t max_states, std::uint64_t fetch_batch, std::uint32_t max_hops)
    : max_states_(max_states), fetch_batch_(fetch_batch), max_hops_(max_hops), cache_(kAutomatonCacheSize) {}

std::uint64_t PathEngine::compiles() const {
  std::lock_guard lock(mu_);
  return compiles_;
}

Result<std::shared_ptr<const automaton::Dfa>> PathEngine::automaton_for(const qn_ir::PathExpr& expr) const {
  // The canonical text is the cache key, so differently written texts of one expression share a
  // single automaton.
  QN_TRY_ASSIGN(std::string key, qn_ir::display::path_text_canonical(expr));
  {
    std::lock_guard lock(mu_);
    if (auto* hit = cache_.get(key)) return *hit;
    // Counted before compiling, so compiles that fail with Unsupported are counted too.
    ++compiles_;
  }
  QN_TRY_ASSIGN(automaton::Dfa dfa, automaton::Dfa::compile(expr));
  auto shared = std::make_shared<const automaton::Dfa>(std::move(dfa));
  // The lock is taken again only for the insertion; a concurrent compile of the same key has its
  // entry overwritten by this one.
  std::lock_guard lock(mu_);
  cache_.put(std::move(key), shared);
  return shared;
}

Result<void> PathEngine::run(qn_core::Executor& exec, const PathRequest& req, Sink sink) const {
  qn_ir::PathExpr expr = qn_ir::PathExpr::seq({});
  {
    // Scoped to the parse, so the vocabulary it may load is released before the search starts.
    Lazy lazy(exec, &vocab_loader_);
    QN_TRY_ASSIGN(expr, syntax::parse(req.path, lazy));
  }
  QN_TRY_ASSIGN(std::shared_ptr<const automaton::Dfa> dfa, automaton_for(expr));

  // The search's transaction view: an instant becomes the last transaction at or before it;
  // a view before the first transaction sees nothing.
  scan::ResolvedView view = scan::ResolvedView::now(req.view.valid_at);
  if (const auto* at = std::get_if<qn_core::view::AsOfInstant>(&req.view.kind)) {
    qn_core::Params params(std::vector<qn_core::SqlValue>{qn_core::SqlValue::integer(at->ms)});
    // coalesce yields 0 when no transaction lies at or before the instant; for an instant before
    // the first transaction, t is 0 and the request ends with no rows.
    QN_TRY_ASSIGN(auto t, exec.query_i64("SELECT coalesce(max(t), 0) FROM tx WHERE instant <= ?1", params));
    if (!t || *t <= 0) return {};
    view = scan::ResolvedView::at(static_cast<std::uint64_t>(*t), req.view.valid_at);
  } else if (const auto* tx = std::get_if<qn_core::view::AsOfTx>(&req.view.kind)) {
    // A transaction number of zero or below is a view before any transaction: success with no
    // rows.
    if (tx->t <= 0) return {};
    view = scan::ResolvedView::at(static_cast<std::uint64_t>(tx->t), req.view.valid_at);
  } else if (std::holds_alternative<qn_core::view::History>(req.view.kind)) {
    view = scan::ResolvedView::history(req.view.valid_at);
  }

  QN_TRY_ASSIGN(resolve::Resolved letters, resolve::resolve(exec, dfa->letters));
  fetch::Fetcher fetcher(exec, view, static_cast<std::size_t>(fetch_batch_), &buffers_);
  search::Budget budget(max_states_);
  // A cap counts only when a hop bound is given; `capped` without `max_hops` is ignored.
  search::SearchCtx ctx{req.end, req.max_hops, req.capped && req.max_hops, *dfa, letters, fetcher, budget, req.start,
                        req.with_path};
  switch (req.mode) {
    case qn_ir::PathMode::Reach: return search::reach::run(ctx, sink);
    case qn_ir::PathMode::Trail: return search::trail::run(ctx, sink);
    case qn_ir::PathMode::AnyShortest: return search::shortest::run(ctx, sink, false);
    case qn_ir::PathMode::AllShortest: return search::shortest::run(ctx, sink, true);
    case qn_ir::PathMode::AnyShortestTrail: return search::shortest::run(ctx, sink, false, true);
    case qn_ir::PathMode::AllShortestTrail: return search::shortest::run(ctx, sink, true, true);
  }
  // Reached only for a mode outside the enumerators: no rows, no error.
  return {};
}

Result<std::vector<row::PathRow>> PathEngine::eval(qn_core::Executor& exec, const PathRequest& req) const {
  std::vector<row::PathRow> rows;
  // Never answers stop and never fails, so only the search itself ends or fails the collection.
  auto collect = [&](row::PathRow r) -> Result<bool> {
    rows.push_back(std::move(r));
    return true;
  };
  // On error, `rows` is discarded with this frame.
  QN_TRY(run(exec, req, collect));
  return rows;
}

}  // namespace qn_exec::path::engine
