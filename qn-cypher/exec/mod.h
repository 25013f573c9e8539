#pragma once

// The Cypher engine: the state of one running statement (`Exec`) and the statement driver.
// A statement runs as a list of rows passed from clause to clause; every expression is
// evaluated in memory against one row and, inside a grouping projection, its group. Storage,
// time and writes are reached only through the borrowed `Runner`.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qn-core/engine/tx.h"
#include "qn-core/mapping.h"
#include "qn-core/report.h"
#include "qn-cypher/ast.h"
#include "qn-cypher/error.h"
#include "qn-cypher/exec/pattern.h"
#include "qn-cypher/exec/row.h"
#include "qn-cypher/program.h"
#include "qn-cypher/result.h"
#include "qn-cypher/runner.h"
#include "qn-cypher/value.h"
#include "qn-ir/expr.h"
#include "qn-ir/term.h"
#include "qn-ir/view.h"

namespace qn_cypher::exec {

using error::Result;
using value::Val;

// The rows of one group of a grouping projection; absent (nullptr) outside one.
using Group = std::vector<Row>;
// Parameters by name (without `$`), ordered by name.
using value::CypherParams;
using ValParams = std::map<std::string, Val, std::less<>>;

namespace fold {
struct OrderPush;
struct CountPush;
}  // namespace fold
namespace expr_scan {
struct Use;
}  // namespace expr_scan

namespace write {
// The deletions of one statement: nodes deleted without DETACH, checked at the end of the
// statement, and the lexical forms of every deleted entity, which later reads and writes refuse.
// `successor` maps each statement that a valid-time move of this statement superseded (by its
// identifier's bits) to its replacement, so that every value still holding the old statement
// stands for the new one; `moves` counts the entries, so a holder that has seen them all needs
// no second look. `read_past` is set once a part of the statement read a state other than the
// current one, whose nodes may have been deleted since; a node read from the current state
// lives at least as long as a statement says something about it. `writable` holds the lexical
// forms of the nodes (not statements) that this statement created, or found live before it
// wrote to them: each is looked up once. `first_write` marks where the transaction's
// retractions stood when the statement first wrote, so that a node the statement's own
// deletions left bare is told from one that was gone before it began.
struct WriteState {
  std::vector<qn_core::Value> pending;
  std::unordered_set<std::string> deleted;
  bool read_past = false;
  std::unordered_set<std::string> writable;
  std::optional<qn_core::engine::RetractionMark> first_write;
  std::unordered_map<std::uint64_t, qn_core::Eid> successor;
  std::size_t moves = 0;
};
}  // namespace write

// The key of the part tag in a result row: a control character leads it, so no name a query
// writes in practice meets it, and it sorts before every such name.
inline constexpr std::string_view kPartTag = "\x01part";

// Column names and rows of a query or a projection.
struct QueryOut {
  std::vector<std::string> columns;
  std::vector<Row> rows;
};

// The state of one statement. Created by `run`, used by one thread, dropped when the statement
// ends. `views` is never empty while a statement runs; its last entry is the current view.
class Exec {
 public:
  Exec(qn_core::mapping::Vocab vocab_in, qn_ir::view::View view, ValParams params_in, runner::Runner& runner_in,
       std::int64_t now_in)
      : vocab(std::move(vocab_in)), views{view}, runner(&runner_in), params(std::move(params_in)), now(now_in) {
    write.read_past = !view.is_now();
  }

  qn_core::mapping::Vocab vocab;
  std::vector<qn_ir::view::View> views;
  write::WriteState write;
  runner::Runner* runner;
  ValParams params;
  std::int64_t now;
  std::uint64_t counter = 0;
  // The distinct views that produced result values, indexed by the part tags of the rows.
  std::vector<qn_ir::view::View> part_views;

  // The top of the view stack; the current state without a valid-time instant when empty.
  qn_ir::view::View top_view() const { return views.empty() ? qn_ir::view::View::now() : views.back(); }

  // --- driver and clause loop (mod.cpp) ---
  // Runs the UNION branches of `q`, each over its own copy of `rows`.
  // With `part_views` (the statement's own query), each output row also holds, under
  // `kPartTag`, the index of the view its query part ran under in `part_views` (added there
  // unless present): the row is materialized under that view, and UNION keeps rows apart by
  // what they show (`dedupe_results`).
  [[nodiscard]] Result<QueryOut> run_query(const ast::Query& q, std::vector<Row> rows,
                                           std::vector<qn_ir::view::View>* part_views = nullptr);
  // `dedupe` of result rows: where the rows come from parts of different views, an entity's
  // key also holds its result form under its row's view.
  [[nodiscard]] Result<std::vector<Row>> dedupe_results(std::vector<Row> rows, const std::vector<std::string>& columns);
  // Runs the clauses of one branch in order; the columns are those of its RETURN.
  [[nodiscard]] Result<QueryOut> run_clauses(const std::vector<ast::Clause>& clauses, std::vector<Row> rows);

  // --- CALL subqueries and procedures (subquery.cpp) ---
  // Both take the clause loop's rows over and leave the next rows in `rows`; `names` are the
  // names in scope.
  // Runs the body once per row, or once per distinct imported values when it does not write,
  // and joins each row to the body's rows.
  [[nodiscard]] Result<void> call_subquery(const ast::Clause::CallSubquery& c, std::vector<Row>& rows,
                                           std::vector<std::string>& names);
  // One of the catalogue procedures; `lone` when the call is the only clause of its query,
  // whose result `columns` it then sets.
  [[nodiscard]] Result<void> call_procedure(const ast::Clause::CallProcedure& c, std::vector<Row>& rows,
                                            std::vector<std::string>& names, std::vector<std::string>& columns,
                                            bool lone);

  // --- evaluator (eval.cpp, ops.cpp, access.cpp) ---
  // The value of `e` in `row`; `group` is the current group inside a grouping projection.
  [[nodiscard]] Result<Val> eval_g(const ast::Expr& e, const Row& row, const Group* group);
  // Evaluates both operands and applies a binary operator.
  [[nodiscard]] Result<Val> binary(ast::BinOp op, const ast::Expr& left, const ast::Expr& right, const Row& row,
                                   const Group* group);
  // `x.key`.
  [[nodiscard]] Result<Val> prop_access(const Val& v, const ast::Name& key);
  // `x[i]`.
  [[nodiscard]] Result<Val> index(const Val& v, const Val& i);
  // `base{.a, .*, v, k: e}`.
  [[nodiscard]] Result<Val> map_projection(const ast::Expr& base, const std::vector<ast::MapProjItem>& items,
                                           const Row& row, const Group* group);
  // Every property of a node or relationship; the empty map for any other value.
  [[nodiscard]] Result<value::ValMap> all_props(const Val& v);
  // Fails when `v` is an entity this statement deleted.
  [[nodiscard]] Result<void> check_not_deleted(const Val& v) const;
  // One call of a built-in scalar function; the arguments are evaluated already.
  [[nodiscard]] Result<Val> call(std::string_view name, std::vector<Val> args, span::Span span);

  // --- graph mapping: entity reads (graph.cpp) and property constraints (pattern.cpp) ---
  // Per time view; emptied with `prop_cache` by `clear_caches` after every write callback.
  std::unordered_map<qn_ir::view::View, Flags> flag_cache;
  std::unordered_map<PropKey, std::vector<Val>, PropKeyHash, PropKeyEq> prop_cache;
  // Labels by entity and view (the key's IRI is `rdf:type`); emptied with the others.
  std::unordered_map<PropKey, std::vector<std::string>, PropKeyHash> label_cache;
  // The nodes the latest MATCH bound to each of its variables, by node lexical form: a
  // property read that misses the cache reads that property of the node and of the nodes after
  // it, a batch at once.
  std::unordered_map<std::string, PeerRef> peers;
  // `count(DISTINCT name)` as a MATCH counted it in the database (name, count), for the
  // projection right after that MATCH, which takes it instead of counting rows.
  std::optional<std::pair<std::string, std::int64_t>> counted;
  // The number of matches each row stands for, where a MATCH counted its rows per group in
  // the database, for the projection right after that MATCH, whose `count(*)` adds them up.
  std::optional<std::vector<std::int64_t>> row_weights;
  // `count(*)` of the group being projected, while it stands for more matches than rows.
  std::optional<std::int64_t> group_count;
  // The incoming row whose values a pattern's property maps are lowered with (`collect_props`),
  // while one MATCH matches that row alone.
  const Row* props_row = nullptr;
  void clear_caches() {
    flag_cache.clear();
    prop_cache.clear();
    label_cache.clear();
  }
  // The predicates flagged as relationships and as properties under `view`; one query per view
  // and statement until the next write.
  [[nodiscard]] Result<Flags> flags(const qn_ir::view::View& view);
  // Whether a statement of `pred` with an object of variant index `object_kind` is a property.
  static bool is_property(const Flags& f, std::string_view pred, std::size_t object_kind);
  // The labels of an entity, rendered, sorted, without duplicates; "Statement" first for a
  // statement.
  [[nodiscard]] Result<std::vector<std::string>> labels_of(const qn_core::Value& entity,
                                                           const qn_ir::view::View& view);
  // Whether `entity`, taken as a predicate, carries at least one schema flag under `view`.
  [[nodiscard]] Result<bool> has_schema_flag(const qn_core::Value& entity, const qn_ir::view::View& view);
  // The label test `v:L1:L2` on a node or relationship under the current view: true when it
  // carries every label. "Statement" is looked up as written and, on a node only, "Predicate"
  // means a schema flag; other labels resolve through the vocabulary.
  [[nodiscard]] Result<bool> has_labels(const Val& v, const std::vector<ast::Name>& labels);
  // The predicate, subject and object of a statement (retracted ones too), or of a step from a
  // statement to one of its parts; none when no statement has the identifier.
  [[nodiscard]] Result<std::optional<StmtParts>> stmt_parts(std::uint64_t id);
  // The objects of the stored statements among `ids` (retracted ones too), by statement, in one
  // query; an identifier no statement has is left out.
  [[nodiscard]] Result<std::unordered_map<std::uint64_t, qn_core::Value>> stmt_objects(
      std::span<const qn_core::ObjectId> ids);
  // One per-statement time property (`kTxAdded` ... `kRetractKind`) of a statement.
  [[nodiscard]] Result<Val> virtual_prop(runner::Runner& r, qn_core::ObjectId stmt, std::string_view iri,
                                         const qn_ir::view::View& view);
  // Every property of a node, or of a statement value (a relationship), rendered by name.
  [[nodiscard]] Result<value::ValMap> node_props(const qn_core::Value& entity, const qn_ir::view::View& view);
  // The IRI a label, type or key name stands for; a name that does not resolve is a syntax
  // error at the name.
  [[nodiscard]] Result<std::string> resolve_name(const ast::Name& name) const;
  // `x.key` on a node or relationship under the current view: the per-statement times of a
  // statement or relationship, else the stored values (null, the value, or a list of them).
  [[nodiscard]] Result<Val> entity_prop(const Val& v, const ast::Name& key);
  // The values of one property of a node or relationship value, cached per statement.
  [[nodiscard]] Result<std::vector<Val>> prop_values(const Val& entity, const std::string& iri,
                                                     const qn_ir::view::View& view);
  // The same, as the cache entry itself: valid until the cache changes.
  [[nodiscard]] Result<const std::vector<Val>*> cached_prop_values(const Val& entity, const std::string& iri,
                                                                   const qn_ir::view::View& view);
  // Key names resolved to IRIs (by `resolve_name`), by the name's text with its quoted flag in
  // front: the vocabulary is fixed for the statement, and a key is read once per row.
  std::unordered_map<std::string, std::string> key_iris;
  // Reads the property `iri` under `view` into `prop_cache` in one query for the node `peer`
  // names and the uncached nodes after it in its list, a batch in all; under the current view a
  // node without a stored value takes its volatile entry, as `prop_values` does.
  // `literals_only` as there.
  [[nodiscard]] Result<void> prefetch_props(const PeerRef& peer, const std::string& iri, const qn_ir::view::View& view,
                                            bool literals_only);
  // Adds the constraints of a pattern element's property map to `props`, `id` and `deferred`;
  // sets `never` for values that can never match. With `props_row` set, values that read the
  // row take that row's values as written ones instead of being deferred.
  [[nodiscard]] Result<void> collect_props(const ast::Expr& map, pattern::PropList& props,
                                           std::optional<qn_core::Value>& id, pattern::Deferred& deferred,
                                           bool& never);
  // One evaluated entry of a property map.
  [[nodiscard]] Result<void> push_prop_val(const std::string& key, bool quoted, Val v, pattern::PropList& props,
                                           std::optional<qn_core::Value>& id, bool& never);
  // The IR filter of one constraint on `subject`; none when it can never hold. With
  // `stmt_names`, the per-statement time names map to the statement's own times.
  [[nodiscard]] Result<std::optional<qn_ir::Expr>> prop_constraint(const qn_ir::TermOrVar& subject,
                                                                   const std::string& key,
                                                                   const pattern::PropVal& val,
                                                                   const qn_ir::view::View& view, bool stmt_names,
                                                                   const Flags& f);
  // The constraint of a list value on `key` of `subject`: `values` are the key's property
  // statements with the object in `o`. None when an element can never be stored. A long list
  // reads the key's stored decimals, literals and zoned date-times that read as its elements
  // first; that query's error comes back.
  [[nodiscard]] Result<std::optional<qn_ir::Expr>> list_constraint(const qn_ir::TermOrVar& subject,
                                                                   const std::string& key,
                                                                   const value::ValList& items,
                                                                   const qn_ir::view::View& view, qn_ir::Op values,
                                                                   const std::string& o, bool objects);
  // The subject's statements of `key` in `values` (as for `list_constraint`) hold a value equal
  // to each of `groups` (terms that are equal as values, one group each) and no value equal to
  // none: one set-based test, whose statement grows with the list rather than with its square.
  // Fails when the query for the stored forms fails.
  [[nodiscard]] Result<qn_ir::Expr> holds_exactly(const std::string& key,
                                                  const std::vector<pattern::EqTerms>& groups,
                                                  const qn_ir::view::View& view, qn_ir::Op values,
                                                  const std::string& o, bool objects);
  // needle IN (the set's IRIs, ascending); none for an empty set.
  static std::optional<qn_ir::Expr> in_list(qn_ir::Expr needle, const std::unordered_set<std::string>& set);
  // The pattern parts of one MATCH as one IR query under `view`; `bound` are the names the
  // incoming rows bind; `lookups` may start nodes from a property's index. Reads only the flags
  // of `view`. `endpoints_only`: the rows are read only as a set, never the lists of the
  // variable-length relationships or paths over them (`expr_scan::reads_as_set`), so a segment
  // may yield each end node once instead of once per trail. `path_ends` are nodes of `parts`
  // to be matched as the ends of paths that are not in `parts`.
  [[nodiscard]] Result<pattern::Plan> lower_pattern(const std::vector<ast::PatternPart>& parts,
                                                    const std::set<std::string, std::less<>>& bound,
                                                    ast::MatchMode mode, const qn_ir::view::View& view,
                                                    std::vector<pattern::Lookup>* lookups = nullptr,
                                                    bool endpoints_only = false,
                                                    const pattern::PathEnds* path_ends = nullptr);
  // One MATCH over `rows` (taken over): the pattern lowered once, joined to every row inside
  // the database, `where` applied per merged row; `optional` keeps a row of nulls for a row
  // without a match. `reads` are the property reads of the clause's WHERE and of the clauses
  // after it, which the match query may read for the elements it binds. `use`: how the WHERE
  // and the clauses after it use the rows (`expr_scan::use_of`); none when anything may read
  // anything. When `use` counts one element and the count is made in the database, it is left
  // in `counted` and no rows come back. With `decided` (from `where_in_db`), the match query
  // decides the WHERE and no row is checked in memory.
  [[nodiscard]] Result<std::vector<Row>> exec_match(std::vector<Row> rows, const std::vector<ast::PatternPart>& parts,
                                                    const ast::Expr* where, bool optional, ast::MatchMode mode,
                                                    const std::vector<PropRead>* reads = nullptr,
                                                    const expr_scan::Use* use = nullptr,
                                                    const fold::OrderPush* push = nullptr,
                                                    const fold::CountPush* count = nullptr,
                                                    const std::vector<pattern::Decided>* decided = nullptr);
  // The conjuncts of a MATCH's `where` over `rows` when the match query can decide every one
  // of them exactly (`pattern::Decided`); none when some conjunct needs the WHERE in memory.
  // Given to `exec_match`, which then reads no property for the WHERE and never evaluates it.
  [[nodiscard]] Result<std::optional<std::vector<pattern::Decided>>> where_in_db(
      const std::vector<Row>& rows, const std::vector<ast::PatternPart>& parts, const ast::Expr& where);
  // `exec_match` once; with `push`, the match query may sort and cut its rows for the window
  // of the projection after the MATCH, and none says that the window cannot be trusted; with
  // `count`, it may count the rows of each group of the projection after the MATCH. With
  // `by_row`, each incoming row's rows are left there, one list per row, and none come back.
  // `path_ends` as for `lower_pattern`.
  [[nodiscard]] Result<std::optional<std::vector<Row>>> match_rows(
      std::vector<Row> rows, const std::vector<ast::PatternPart>& parts, const ast::Expr* where, bool optional,
      ast::MatchMode mode, const std::vector<PropRead>* reads, const expr_scan::Use* use, const fold::OrderPush* push,
      const fold::CountPush* count, const std::vector<pattern::Decided>* decided,
      std::vector<std::vector<Row>>* by_row = nullptr, const pattern::PathEnds* path_ends = nullptr);
  // `materialize` of a node, relationship or path.
  [[nodiscard]] Result<value::CypherValue> materialize_entity(const Val& v);
  // A node with its labels and properties under the current view; "not a node" for others.
  [[nodiscard]] Result<value::NodeValue> node_value(const Val& v);
  // A relationship with its type, end points and properties under the current view.
  [[nodiscard]] Result<value::RelValue> rel_value(qn_core::ObjectId id);
  // A fresh IR variable name: `prefix` and the next number of the statement's counter.
  std::string fresh(std::string_view prefix) { return std::string(prefix) + std::to_string(++counter); }

  // --- writes (write.cpp: CREATE, DELETE and the helpers every write clause shares;
  //     write_set.cpp: SET, REMOVE and MERGE) ---
  // One property entry of a pattern's map: key IRI, key text as written, value.
  struct PropEntry {
    std::string iri;
    std::string key;
    Val value;
  };
  struct PropMap {
    std::vector<PropEntry> entries;
    std::optional<qn_core::Value> id;  // the `@id` term
  };
  // A callback run once against the open store transaction.
  using TxFn = std::function<qn_core::Result<void>(qn_core::engine::Tx&)>;
  // Runs `fn` through the runner exactly once and empties both caches afterwards, whatever the
  // outcome; "runs once" / "ran" guard a faulty runner.
  [[nodiscard]] Result<void> tx_do(TxFn fn);
  // A fresh node identifier from the transaction's counter; writes no statement.
  [[nodiscard]] Result<qn_core::Value> mint_node();
  [[nodiscard]] Result<PropMap> eval_prop_map(const std::optional<ast::Expr>& map, const Row& row);
  [[nodiscard]] Result<std::vector<std::string>> label_iris(const std::vector<std::vector<ast::Name>>& groups);
  // The values to store for a runtime value: none for null, one per distinct list element.
  [[nodiscard]] Result<std::vector<qn_core::Value>> write_terms(const Val& v);
  // (The per-statement time names: the free function `is_temporal_name` of pattern.h.)
  // CREATE over the clause's rows: `create_pattern` on each row in order.
  [[nodiscard]] Result<void> create_rows(std::vector<Row>& rows, const std::vector<ast::PatternPart>& parts);
  // Writes the parts for one row and binds their variables (and path variables) in it.
  [[nodiscard]] Result<void> create_pattern(Row& row, const std::vector<ast::PatternPart>& parts);
  [[nodiscard]] Result<Val> create_node(Row& row, const ast::NodePat& np, bool part_has_rel);
  [[nodiscard]] Result<Val> create_rel(Row& row, const ast::RelPat& rp, const Val& left, const Val& right);
  // Retracts each statement in order (whether still live or not).
  [[nodiscard]] Result<void> retract_all(std::vector<qn_core::Eid> eids);
  // The label statements, then one statement per stored value of each entry, in order.
  [[nodiscard]] Result<std::vector<std::pair<std::string, qn_core::Value>>> stmt_list(
      const std::vector<std::string>& labels, const std::vector<PropEntry>& entries);
  // DELETE (write_delete.cpp): each target of the clause on each row, rows in order.
  [[nodiscard]] Result<void> delete_rows(std::vector<Row>& rows, const ast::Clause::Delete& d);
  // One value with the clause's detach flag: null deletes nothing, a path each element.
  [[nodiscard]] Result<void> delete_value(const Val& v, bool detach);
  // A statement (a relationship, or a statement used as a node).
  [[nodiscard]] Result<void> delete_stmt(qn_core::Eid eid, bool detach);
  // A node without DETACH: retracts its labels and properties and records it as pending.
  [[nodiscard]] Result<void> delete_node(const qn_core::Value& node);
  // Retracts a statement with its cascade and, with `detach`, every statement naming it as
  // object.
  [[nodiscard]] Result<void> retract_relationship(qn_core::Eid eid, bool detach);
  // DETACH DELETE of a node: retracts every statement naming it as subject or object.
  [[nodiscard]] Result<void> detach_node(const qn_core::Value& node);
  // Records a node deleted without DETACH, once.
  void note_deleted(const qn_core::Value& node);
  // At the end of a statement: fails with DeleteConnectedNode at the first node deleted
  // without DETACH that a relationship still touches in the current state.
  [[nodiscard]] Result<void> check_pending();
  // MERGE: refuses a null in a map literal of one pattern element.
  [[nodiscard]] Result<void> reject_null_props(const std::optional<ast::Expr>& map, const Row& row);
  // Finds or creates the node holding `key_value` under the unique `key_iri`, asserting the
  // statements on it; returns the node and whether it was created.
  [[nodiscard]] Result<std::pair<qn_core::Value, bool>> merge_unique(
      const std::string& key_iri, const qn_core::Value& key_value,
      const std::vector<std::pair<std::string, qn_core::Value>>& stmts);
  // The items of one SET (or of ON CREATE / ON MATCH) on one row.
  [[nodiscard]] Result<void> apply_set(Row& row, const std::vector<ast::SetItem>& items);
  // The target of a property item `x.key`: the value of `x` and the key as written.
  struct SetTarget {
    Val base;
    std::string key;
    span::Span key_span;
    bool quoted = false;
  };
  // Evaluates the base of `target`; none when it is null. A target that is not `x.key` is
  // Unsupported "this assignment target".
  [[nodiscard]] Result<std::optional<SetTarget>> set_target(const Row& row, const ast::Expr& target);
  // Gives the key of `entity` the stored values of `v` in the current state: null or an empty
  // list removes the key, a list keeps exactly its elements, a single value replaces the others.
  [[nodiscard]] Result<void> set_property(const qn_core::Value& entity, const std::string& key_iri, const Val& v);
  // Moves the valid-time bounds that `patch` names (it names no object) of a live statement by
  // one supersession; returns the replacement's identifier, or `stmt` when every bound named is
  // where it is already.
  [[nodiscard]] Result<qn_core::Eid> patch_valid(qn_core::Eid stmt, const qn_core::report::Patch& patch);
  // Records that `stmt` replaced `old` for the rest of the statement and points the parameters
  // at it; rows follow through `follow_row`.
  void note_successor(qn_core::Eid old, qn_core::Eid stmt);
  // `v` with every superseded statement inside it (a relationship, a statement node, in lists,
  // maps and paths) replaced by its latest successor; false when nothing changed.
  bool follow(Val& v) const;
  void follow_row(Row& row) const;
  void follow_rows(std::vector<Row>& rows) const;
  // Refuses a write to a node or relationship this statement deleted (the deleted-entity error)
  // and to a statement that is not live in the current state (`NotLive`). In a statement that
  // read an earlier state, so is a node it did not create that was live neither when it began
  // nor now. Other values pass.
  [[nodiscard]] Result<void> check_writable(const Val& v);
  // Whether the store flags `iri` unique; an IRI the dictionary does not hold is not.
  [[nodiscard]] Result<bool> unique_flag(const std::string& iri);
  // Asserts (entity, rdf:type, label) for each label IRI.
  [[nodiscard]] Result<void> add_labels(const qn_core::Value& entity, const std::vector<std::string>& labels);
  // Retracts (entity, rdf:type, label) for each label IRI; interns nothing, so a term the
  // dictionary does not hold removes nothing.
  [[nodiscard]] Result<void> remove_labels(const qn_core::Value& entity, const std::vector<std::string>& labels);
  // The SET, REMOVE and MERGE clauses over all rows (taken over and replaced); MERGE appends
  // its pattern's variables to `names`.
  [[nodiscard]] Result<void> run_set(std::vector<Row>& rows, const ast::Clause::Set& clause);
  [[nodiscard]] Result<void> run_remove(std::vector<Row>& rows, const ast::Clause::Remove& clause);
  [[nodiscard]] Result<void> run_merge(std::vector<Row>& rows, std::vector<std::string>& names,
                                       const ast::Clause::Merge& clause);

  // --- projection and aggregates (project.cpp, agg.cpp) ---
  // A WITH (`with`) or RETURN over `rows`; `where` only for WITH; `scope` is the `*` list, sorted.
  [[nodiscard]] Result<QueryOut> project(std::vector<Row> rows, const ast::Projection& p, const ast::Expr* where,
                                         const std::vector<std::string>& scope, bool with);
  // The value of a SKIP or LIMIT expression: a non-negative integer.
  [[nodiscard]] Result<std::uint64_t> count_arg(const ast::Expr& e, std::string_view word);
  // An aggregate call over the rows of a group.
  [[nodiscard]] Result<Val> aggregate(std::string_view name, bool distinct, const std::vector<ast::Expr>& args,
                                      const Group& group);

  // The result value of a runtime value.
  [[nodiscard]] Result<value::CypherValue> materialize(const Val& v);
};

// The term a write puts in subject or object position for a value: a node's term, a
// relationship's statement, a scalar's literal (which the store refuses as a subject); none for
// null, lists, maps and paths.
std::optional<qn_core::Value> entity_term(const Val& v);
// A valid-time bound in milliseconds: midnight UTC of a date, the instant of a datetime, none
// for null; any other kind fails with "<key> must be a date or a datetime, got <kind>".
[[nodiscard]] Result<std::optional<std::int64_t>> valid_bound(std::string_view key, const Val& v);

// Runs a compiled statement: reads the statement time once, builds the state under the
// program's view, runs the query over one empty row, checks deleted nodes and materializes the
// rows. `params` are the ones the program was compiled with.
[[nodiscard]] Result<value::CypherResult> run(const program::CypherProgram& program, const CypherParams& params,
                                              runner::Runner& runner);

// Keeps the first row of each key (the columns' key texts joined by U+0001), in input order.
std::vector<Row> dedupe(std::vector<Row> rows, const std::vector<std::string>& columns);
// A copy in ascending byte order.
std::vector<std::string> sorted(const std::vector<std::string>& names);
// Appends `name` unless the list holds it already.
void add_name(std::vector<std::string>& names, std::string_view name);
// The node variables, then the relationship variables, then the path variable of each part.
void add_pattern_names(std::vector<std::string>& names, const std::vector<ast::PatternPart>& parts);
// A parameter as a runtime value. A path keeps relationship i only while node i + 1 exists,
// so it always holds n relationships between n + 1 nodes.
Val param_val(const value::CypherValue& v);

}  // namespace qn_cypher::exec
