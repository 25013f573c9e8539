// The statement driver and the clause loop.

#include "qn-cypher/exec/mod.h"

#include <algorithm>
#include <span>
#include <unordered_set>

#include "qn-core/interrupt.h"
#include "qn-cypher/exec/fold.h"
#include "qn-cypher/exec/expr_scan.h"
#include "qn-cypher/exec/time.h"

namespace qn_cypher::exec {
namespace {

using Kind = Val::Kind;

// The visitor that `std::visit` calls once per clause of one branch. Each handler takes `rows`
// over and leaves the next clause's rows there, while `names` tracks the variables in scope in the
// order they were first bound.
struct ClauseLoop {
  Exec& x;
  std::vector<Row> rows;
  std::vector<std::string> names;
  // Stays empty until a RETURN, or a lone procedure call, sets it; `run_clauses` returns it as the
  // branch's columns.
  std::vector<std::string> columns;
  bool lone = false;  // the clause is the only one of its single query
  std::span<const ast::Clause> rest;  // the clauses after the current one

  Result<void> operator()(const ast::Clause::Match& m) {
    // The pattern's variables join the scope before the match runs, and `add_name` skips names
    // already bound.
    add_pattern_names(names, m.parts);
    const ast::Expr* where = m.where ? &*m.where : nullptr;
    // A WHERE the match query decides reads nothing in memory, and its rows are used as
    // those of the MATCH alone.
    std::optional<std::vector<pattern::Decided>> decided;
    // With no incoming rows the database check is skipped, so `decided` stays empty and the WHERE
    // is left to `exec_match`.
    if (where && !rows.empty()) {
      auto d = x.where_in_db(rows, m.parts, *where);
      if (!d) return std::unexpected(std::move(d).error());
      decided = std::move(*d);
    }
    // When the match query decides the WHERE, it is hidden from the read and use analysis, so no
    // property is fetched for it. `where` itself still reaches `exec_match` below.
    const ast::Expr* checked = decided ? nullptr : where;
    const std::vector<PropRead> reads = fold::reads_after(m, rest, checked != nullptr);
    const expr_scan::Use use = expr_scan::use_of(m.parts, checked, &rest);
    // Both look ahead at the clauses after the MATCH. They are empty when the following
    // projection's window or count cannot be pushed into the match query, and are then passed as
    // null.
    const auto push = fold::order_push(m, rest);
    const auto count = fold::count_push(m, rest);
    auto out = x.exec_match(std::move(rows), m.parts, where, m.optional, m.mode, &reads, &use, push ? &*push : nullptr,
                            count ? &*count : nullptr, decided ? &*decided : nullptr);
    if (!out) return std::unexpected(std::move(out).error());
    rows = std::move(*out);
    return {};
  }
  Result<void> operator()(const ast::Clause::Create& c) {
    add_pattern_names(names, c.parts);
    return x.create_rows(rows, c.parts);
  }
  Result<void> operator()(const ast::Clause::Merge& m) { return x.run_merge(rows, names, m); }
  Result<void> operator()(const ast::Clause::Set& s) { return x.run_set(rows, s); }
  Result<void> operator()(const ast::Clause::Remove& r) { return x.run_remove(rows, r); }
  Result<void> operator()(const ast::Clause::Delete& d) { return x.delete_rows(rows, d); }
  Result<void> operator()(const ast::Clause::CallSubquery& c) { return x.call_subquery(c, rows, names); }
  Result<void> operator()(const ast::Clause::CallProcedure& c) {
    return x.call_procedure(c, rows, names, columns, lone);
  }

  // Example: rows [{a:1}] with UNWIND [1,2] AS x give [{a:1,x:1},{a:1,x:2}]. A null or an empty
  // list drops the row, and a non-list value such as 5 binds x to 5 in the row itself.
  Result<void> operator()(const ast::Clause::Unwind& u) {
    add_name(names, u.variable.text);
    std::vector<Row> out;
    for (Row& r : rows) {
      auto v = x.eval_g(u.list, r, nullptr);
      if (!v) return std::unexpected(std::move(v).error());
      if (v->is_null()) continue;
      if (v->kind() != Kind::List) {
        // The row can be moved because each incoming row is visited once and `rows` is replaced
        // below.
        r.insert_or_assign(u.variable.text, std::move(*v));
        out.push_back(std::move(r));
        continue;
      }
      // The elements are moved out of the evaluated temporary. The interrupt is polled once per
      // element, so a long list can be cancelled between copies.
      for (Val& el : v->list_mut()) {
        if (qn_core::interrupt::poll()) return std::unexpected(CypherError(qn_core::interrupt::interrupted()));
        Row copy = r;
        copy.insert_or_assign(u.variable.text, std::move(el));
        out.push_back(std::move(copy));
      }
    }
    rows = std::move(out);
    return {};
  }

  Result<void> operator()(const ast::Clause::With& w) {
    // The `*` scope is the sorted name list. `true` marks a WITH, the only projection that takes a
    // WHERE.
    auto out = x.project(std::move(rows), w.projection, w.where ? &*w.where : nullptr, sorted(names), true);
    // The reset comes before the error check, so a failed projection also drops the count.
    x.counted.reset();  // a count the MATCH before made serves this projection only
    if (!out) return std::unexpected(std::move(out).error());
    rows = std::move(out->rows);
    // Only the projected columns stay in scope for the clauses after the WITH.
    names = std::move(out->columns);
    return {};
  }

  Result<void> operator()(const ast::Clause::Return& r) {
    auto out = x.project(std::move(rows), r.projection, nullptr, sorted(names), false);
    x.counted.reset();
    if (!out) return std::unexpected(std::move(out).error());
    rows = std::move(out->rows);
    // RETURN sets the branch's columns but leaves `names` alone.
    columns = std::move(out->columns);
    return {};
  }
};

}  // namespace

Result<QueryOut> Exec::run_clauses(const std::vector<ast::Clause>& clauses, std::vector<Row> rows) {
  // `lone` holds only for a branch of exactly one clause. The initial scope is the keys of the
  // first incoming row, such as those bound by an enclosing query.
  ClauseLoop loop{*this, std::move(rows), {}, {}, clauses.size() == 1};
  if (!loop.rows.empty())
    for (const auto& [name, v] : loop.rows.front()) loop.names.push_back(name);
  // Every clause starts from rows in which no superseded statement is left: a valid-time move
  // made by an earlier clause, an earlier row or an enclosing query is seen by each holder.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    const ast::Clause& c = clauses[i];
    // `seen` starts at 0, so moves made before this branch began, for example by an enclosing
    // query, are followed before the first clause. After that, rows are rewritten only when a
    // clause made a new move.
    if (seen != write.moves) {
      follow_rows(loop.rows);
      seen = write.moves;
    }
    // `rest` is reset before each visit so that a MATCH can look ahead at the clauses after it.
    loop.rest = std::span<const ast::Clause>(clauses).subspan(i + 1);
    auto done = std::visit(loop, c);
    if (!done) return std::unexpected(std::move(done).error());
  }
  // A move made by the last clause is followed too, so no superseded statement leaves the branch.
  if (seen != write.moves) follow_rows(loop.rows);
  return QueryOut{std::move(loop.columns), std::move(loop.rows)};
}

Result<QueryOut> Exec::run_query(const ast::Query& q, std::vector<Row> rows,
                                 std::vector<qn_ir::view::View>* part_views) {
  QueryOut acc;
  for (std::size_t i = 0; i < q.singles.size(); ++i) {
    const ast::SingleQuery& single = q.singles[i];
    // Every branch but the last gets its own copy of the input; the last takes the rows over.
    std::vector<Row> input = i + 1 < q.singles.size() ? rows : std::move(rows);
    Result<QueryOut> out;
    // Without a time clause, the part's view is whatever view was current when the part began.
    qn_ir::view::View views_of_part = top_view();
    if (single.time) {
      auto view = time::resolve(top_view(), params, *single.time);
      if (!view) return std::unexpected(std::move(view).error());
      // Popped also when the clauses fail, so that an enclosing part keeps its own view.
      views.push_back(*view);
      // Reading any state other than now sets `read_past` for the rest of the statement. It is
      // never cleared here.
      if (!view->is_now()) write.read_past = true;
      out = run_clauses(single.clauses, std::move(input));
      // The pop comes before `out` is checked.
      views.pop_back();
      views_of_part = *view;
    } else {
      out = run_clauses(single.clauses, std::move(input));
    }
    if (!out) return out;
    if (part_views) {
      // Tagged only after the part ran, so the tag never enters a scope.
      const qn_ir::view::View part = single.time ? views_of_part : top_view();
      auto at = std::find(part_views->begin(), part_views->end(), part);
      // Equal views share one index. Example: a first part at now gets 0, a second part at a past
      // view is appended as 1, and a third part at now reuses 0.
      if (at == part_views->end()) at = part_views->insert(at, part);
      const Val tag = Val::integer(at - part_views->begin());
      for (Row& r : out->rows) r.insert_or_assign(std::string(kPartTag), tag);
    }
    // The first branch supplies the columns, and later branches only add rows.
    if (i == 0) {
      acc = std::move(*out);
      continue;
    }
    acc.rows.insert(acc.rows.end(), std::make_move_iterator(out->rows.begin()),
                    std::make_move_iterator(out->rows.end()));
    // `union_all[i - 1]` is the operator between branch i - 1 and branch i; an index past the
    // vector counts as plain UNION. The dedupe covers every row accumulated so far, so in A UNION
    // ALL B UNION C the duplicates of A and B are dropped when C arrives.
    const bool all = i - 1 < q.union_all.size() && q.union_all[i - 1];
    if (all) continue;
    // A later branch may have moved a statement that rows of an earlier one still hold.
    follow_rows(acc.rows);
    // Only rows of the statement's own query carry part tags, so only they need the view-aware
    // dedupe.
    if (part_views) {
      auto kept = dedupe_results(std::move(acc.rows), acc.columns);
      if (!kept) return std::unexpected(std::move(kept).error());
      acc.rows = std::move(*kept);
    } else {
      acc.rows = dedupe(std::move(acc.rows), acc.columns);
    }
  }
  return acc;
}

namespace {

// Appends the result form of every node, relationship and path inside `v` to `key`.
Result<void> write_entity_forms(Exec& x, const Val& v, std::string& key) {
  // Each entity adds its JSON result form, led by 0x02. Lists and maps recurse, and scalars add
  // nothing, since `write_key` has already written them.
  switch (v.kind()) {
    case Kind::Node: case Kind::Rel: case Kind::Path: {
      auto c = x.materialize_entity(v);
      if (!c) return std::unexpected(std::move(c).error());
      key += '\x02';
      key += c->to_json().dump();
      return {};
    }
    case Kind::List:
      for (const Val& el : v.as_list()) QN_TRY(write_entity_forms(x, el, key));
      return {};
    case Kind::Map:
      for (const auto& [_, el] : v.as_map()) QN_TRY(write_entity_forms(x, el, key));
      return {};
    default: return {};
  }
}

}  // namespace

Result<std::vector<Row>> Exec::dedupe_results(std::vector<Row> rows, const std::vector<std::string>& columns) {
  // Rows of one view show one entity one way, so its identity decides; across views the same
  // entity may show two states, and the rows differ when what they return differs.
  const auto tag_of = [](const Row& r) { return r.find(kPartTag); };
  // On an empty vector `all_of` is true without calling the lambda, so `rows.front()` is never
  // reached. A row counts as one view with the first row when both lack a tag or both tags are
  // equal.
  const bool one_view = std::all_of(rows.begin(), rows.end(), [&](const Row& r) {
    const auto a = tag_of(r), b = tag_of(rows.front());
    return (a == r.end()) == (b == rows.front().end()) && (a == r.end() || a->second == b->second);
  });
  if (one_view) return dedupe(std::move(rows), columns);
  std::unordered_set<std::string> seen;
  std::vector<Row> out;
  std::string key;
  for (Row& r : rows) {
    key.clear();
    const auto tag = tag_of(r);
    // The row's part view is pushed so that `materialize_entity` renders the entity as that part
    // saw it. It is popped before any error returns.
    if (tag != r.end()) views.push_back(part_views[static_cast<std::size_t>(tag->second.as_int())]);
    Result<void> keyed;
    // The loop stops at the first column whose entity form fails.
    for (std::size_t i = 0; i < columns.size() && keyed; ++i) {
      if (i) key += '\x01';
      auto it = r.find(columns[i]);
      static const Val kNull;
      const Val& v = it == r.end() ? kNull : it->second;
      value::write_key(v, key);
      keyed = write_entity_forms(*this, v, key);
    }
    if (tag != r.end()) views.pop_back();
    if (!keyed) return std::unexpected(std::move(keyed).error());
    // The first row of each key is kept, in input order.
    if (seen.insert(key).second) out.push_back(std::move(r));
  }
  return out;
}

Result<value::CypherValue> Exec::materialize(const Val& v) {
  using value::CypherValue;
  // Lists and maps convert element by element; the first element that fails ends the conversion
  // with its error.
  switch (v.kind()) {
    case Kind::Null: return CypherValue();
    case Kind::Bool: return CypherValue(v.as_bool());
    case Kind::Int: return CypherValue(v.as_int());
    case Kind::Float: return CypherValue(v.as_float());
    case Kind::String: return CypherValue(v.as_str());
    case Kind::Date: return CypherValue(value::CypherDate{v.as_date()});
    case Kind::DateTime: return CypherValue(value::CypherDateTime{v.as_datetime().ms, v.as_datetime().offset});
    case Kind::LocalDateTime: return CypherValue(value::CypherLocalDateTime{v.as_local_datetime()});
    case Kind::List: {
      value::CypherList out;
      out.reserve(v.as_list().size());
      for (const Val& el : v.as_list()) {
        auto c = materialize(el);
        if (!c) return c;
        out.push_back(std::move(*c));
      }
      return CypherValue(std::move(out));
    }
    case Kind::Map: {
      value::CypherMap out;
      for (const auto& [k, el] : v.as_map()) {
        auto c = materialize(el);
        if (!c) return c;
        out.emplace(k, std::move(*c));
      }
      return CypherValue(std::move(out));
    }
    case Kind::Node: case Kind::Rel: case Kind::Path: return materialize_entity(v);
  }
  // A kind the switch does not name yields null.
  return CypherValue();
}

Result<value::CypherResult> run(const program::CypherProgram& program, const CypherParams& params,
                                runner::Runner& runner) {
  // The clock is read once, so every use of the statement time sees the same instant.
  const std::int64_t now = runner.now_ms();
  ValParams vals;
  for (const auto& [name, v] : params) vals.emplace(name, param_val(v));
  Exec x(program.ctx.vocab, program.ctx.view, std::move(vals), runner, now);
  // The query starts from one empty row, and passing `part_views` tags each output row with its
  // part's view.
  auto out = x.run_query(*program.query, std::vector<Row>(1), &x.part_views);
  if (!out) return std::unexpected(std::move(out).error());
  // Relationships deleted later in the statement than their nodes count as gone.
  if (auto checked = x.check_pending(); !checked) return std::unexpected(std::move(checked).error());

  value::CypherResult result{out->columns, {}, std::nullopt};
  // When no RETURN set columns, any rows are dropped and the result carries none.
  if (out->columns.empty()) return result;
  result.rows.reserve(out->rows.size());
  for (const Row& r : out->rows) {
    std::vector<value::CypherValue> row;
    row.reserve(out->columns.size());
    // The whole row under the view of the query part that returned it, as its property reads
    // were: a value that shows a past state is one returned by a part that reads that state.
    const auto tag = r.find(kPartTag);
    const bool own_view = tag != r.end();
    if (own_view) x.views.push_back(x.part_views[static_cast<std::size_t>(tag->second.as_int())]);
    // Only the listed columns are materialized, so the part tag never reaches the result. A column
    // missing from the row becomes null.
    for (const auto& column : out->columns) {
      auto it = r.find(column);
      auto c = x.materialize(it == r.end() ? Val::null() : it->second);
      if (!c) return std::unexpected(std::move(c).error());
      row.push_back(std::move(*c));
    }
    if (own_view) x.views.pop_back();
    result.rows.push_back(std::move(row));
  }
  return result;
}

// Example: with columns [a, b], rows {a:1,b:2}, {a:1,b:2}, {a:1,b:3} keep the first and the third.
// Keys outside `columns`, such as the part tag, play no part.
std::vector<Row> dedupe(std::vector<Row> rows, const std::vector<std::string>& columns) {
  std::unordered_set<std::string> seen;
  std::vector<Row> out;
  std::string key;
  for (Row& r : rows) {
    key.clear();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i) key += '\x01';
      auto it = r.find(columns[i]);
      // A missing column is keyed as null, so it equals an explicit null.
      value::write_key(it == r.end() ? Val::null() : it->second, key);
    }
    if (seen.insert(key).second) out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> sorted(const std::vector<std::string>& names) {
  std::vector<std::string> out = names;
  std::sort(out.begin(), out.end());
  return out;
}

void add_name(std::vector<std::string>& names, std::string_view name) {
  // The search is linear, and first-bound order is kept.
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

void add_pattern_names(std::vector<std::string>& names, const std::vector<ast::PatternPart>& parts) {
  for (const auto& part : parts) {
    for (const auto& n : part.nodes)
      if (n.variable) add_name(names, n.variable->text);
    for (const auto& r : part.rels)
      if (r.variable) add_name(names, r.variable->text);
    if (part.variable) add_name(names, part.variable->text);
  }
}

Val param_val(const value::CypherValue& v) {
  using CK = value::CypherValue::Kind;
  const auto& var = v.variant();
  switch (v.kind()) {
    case CK::Null: return Val::null();
    case CK::Bool: return Val::boolean(std::get<bool>(var));
    case CK::Int: return Val::integer(std::get<std::int64_t>(var));
    case CK::Float: return Val::flt(std::get<double>(var));
    case CK::String: return Val::str(std::get<std::string>(var));
    case CK::Date: return Val::date(std::get<value::CypherDate>(var).days);
    case CK::DateTime: {
      const auto& d = std::get<value::CypherDateTime>(var);
      return Val::datetime(d.ms, d.offset);
    }
    case CK::LocalDateTime: return Val::local_datetime(std::get<value::CypherLocalDateTime>(var).ms);
    case CK::List: {
      value::ValList out;
      for (const auto& el : std::get<value::CypherList>(var)) out.push_back(param_val(el));
      return Val::list(std::move(out));
    }
    case CK::Map: {
      value::ValMap out;
      for (const auto& [k, el] : std::get<value::CypherMap>(var)) out.emplace(k, param_val(el));
      return Val::map(std::move(out));
    }
    // A relationship parameter keeps only its statement number, which becomes the identifier of
    // the runtime value.
    case CK::Node: return Val::node(std::get<qn_core::Box<value::NodeValue>>(var)->value);
    case CK::Relationship:
      return Val::rel(qn_core::ObjectId::from_i64(std::get<qn_core::Box<value::RelValue>>(var)->statement));
    case CK::Path: {
      const auto& p = *std::get<qn_core::Box<value::PathValue>>(var);
      value::ValList items;
      // Example: 2 nodes and 2 relationships give n0 r0 n1, and the second relationship is
      // dropped.
      for (std::size_t i = 0; i < p.nodes.size(); ++i) {
        items.push_back(Val::node(p.nodes[i].value));
        // Relationship i only while node i + 1 exists: a path always ends with a node.
        if (i < p.relationships.size() && i + 1 < p.nodes.size())
          items.push_back(Val::rel(qn_core::ObjectId::from_i64(p.relationships[i].statement)));
      }
      return Val::path(std::move(items));
    }
    case CK::ZonedDate: return Val::zoned_date(std::get<value::CypherZonedDate>(var).lex);
  }
  // A kind the switch does not name becomes null.
  return Val::null();
}

}  // namespace qn_cypher::exec
