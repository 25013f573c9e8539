#pragma once

// One open write transaction. Every change to a database happens through a Tx: the store
// (store.h) begins it inside an SQLite transaction, hands it to a body, and commits or rolls
// back. Statements are never deleted: asserting inserts a row, retracting closes a live row
// once with a retraction kind and takes the statement's cascade set (everything that names it,
// transitively) with it, and supersession replaces a live statement by a corrected copy.
//
// Every statement a caller writes passes one write path (`write`), which checks in a fixed
// order: the three positions, the reserved vocabulary, the valid-time interval, the
// predicate's schema flags, reuse of an equal live statement, uniqueness, cardinality one and
// self-reference, and then inserts the row.
//
// Any error returned by an operation of a Tx is fatal to it: the operation may have changed
// rows before it failed, so the transaction refuses to commit afterwards (the store then
// rolls it back), even when the body chose to carry on.

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "qn-core/clock.h"
#include "qn-core/engine/row_buffer.h"
#include "qn-core/engine/schema.h"
#include "qn-core/error.h"
#include "qn-core/event.h"
#include "qn-core/exec.h"
#include "qn-core/id.h"
#include "qn-core/report.h"
#include "qn-core/storage/meta.h"
#include "qn-core/term.h"
#include "qn-core/value.h"

namespace qn_core::engine {

using report::TxReport;

// A valid-time interval [from, to) in milliseconds; an absent bound is unbounded. Stored
// bounds lie in [kMinValidMs, kMaxValidMs]: queries shift them into the date-time identifier
// layout, which holds 49 signed bits of milliseconds.
struct ValidTime {
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  friend bool operator==(const ValidTime&, const ValidTime&) = default;
};
inline constexpr std::int64_t kMinValidMs = value::kDateTimeMsMin;
inline constexpr std::int64_t kMaxValidMs = value::kDateTimeMsMax;

struct AssertOpts {
  ValidTime valid;
  bool confirm = false;  // confirm the statement when an equal live one is reused
};

// The result of a write: whether an equal live statement was reused, and its identifier.
struct Written {
  bool reused = false;
  Eid eid;
  friend bool operator==(const Written&, const Written&) = default;
};

// A statement row as supersession reads it.
struct LoadedRow {
  ObjectId s;
  ObjectId p;
  ObjectId o;
  std::optional<std::int64_t> v_from;
  std::optional<std::int64_t> v_to;
  bool live = false;
};

// How far the retractions of a transaction have come: taken before a step writes, it tells
// the retractions of that step from those before it.
struct RetractionMark {
  std::size_t statements = 0;
  std::size_t memberships = 0;
};

class Store;
class Tx;

// A term given to a write: an identifier used as it is, or a value interned into the
// transaction's dictionary. It refers to the value it was made from and lives only for the
// call it is passed to.
class IntoObject {
 public:
  IntoObject(ObjectId id) : v_(id) {}                 // NOLINT: implicit by design
  IntoObject(const value::Value& v) : v_(&v) {}       // NOLINT
  // An identifier with tag 15 fails with Unsupported "SEALED (M6)".
  [[nodiscard]] Result<ObjectId> into_object(Tx& tx) const;

 private:
  std::variant<ObjectId, const value::Value*> v_;
};

// Used by one thread; borrows the store's writer and term dictionary for its lifetime, which
// ends inside the store call that created it.
class Tx {
 public:
  Tx(Tx&&) = default;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  // --- the frame ---------------------------------------------------------------------------

  std::int64_t t() const { return t_; }
  std::int64_t instant() const { return instant_; }
  std::uint64_t cascade_limit() const { return cascade_limit_; }
  // Statements given to it see every write of the transaction so far.
  Executor& executor() { return *exec_; }
  TermDict& dictionary() { return *dict_; }
  const storage::Counters& counters_at_begin() const { return begin_; }
  // The counters as they stand: identifiers taken so far, `last_t` and `last_instant` as
  // loaded (what a dry run keeps).
  storage::Counters running_counters() const;
  // A fresh node or blank-node identifier from the running counters.
  ObjectId new_node();
  ObjectId new_bnode();

  // The report so far; writes nothing.
  TxReport report() const;
  // The first error an operation of this transaction returned, if any.
  const std::optional<Error>& failure() const { return failure_; }

  // The extension slot: one shared object of any type (the facade's query engine), released
  // when replaced or when the transaction ends. `extension<T>` gives it only as a T.
  template <class T>
  void set_extension(std::shared_ptr<T> obj) { extension_ = std::move(obj); }
  template <class T>
  std::shared_ptr<T> extension() const {
    if (const auto* p = std::any_cast<std::shared_ptr<T>>(&extension_)) return *p;
    return nullptr;
  }

  // The value of an identifier, this transaction's terms included.
  [[nodiscard]] Result<value::Value> decode(ObjectId id);
  // The identifier of a value when it needs no new term row; none otherwise.
  [[nodiscard]] Result<std::optional<ObjectId>> lookup(const value::Value& v);
  // The IRI text of a stored IRI; none for every other identifier.
  [[nodiscard]] Result<std::optional<std::string>> iri_of(ObjectId id);

  // --- statements ----------------------------------------------------------------------------

  // Asserts (s, p, o), reusing the oldest equal live statement whose valid time overlaps
  // (listed under `existing`, and confirmed with `opts.confirm`).
  [[nodiscard]] Result<Written> assert_with(IntoObject s, IntoObject p, IntoObject o, AssertOpts opts = {});
  // Always a new statement, even beside an identical live one.
  [[nodiscard]] Result<Eid> create(IntoObject s, IntoObject p, IntoObject o, ValidTime valid = {});
  // The subject of the oldest live (s, p, o) of a unique predicate, or a new node holding o.
  // Fails with NotUniquePredicate when p is not flagged unique.
  [[nodiscard]] Result<ObjectId> upsert(IntoObject p, IntoObject o);
  // (eid, sys:confirmedBy, this transaction); reused within one transaction. NotLive unless
  // the statement is live.
  [[nodiscard]] Result<Eid> confirm(Eid eid);
  // Retracts a live statement (kind 0) with its cascade set (kind 1); false, changing
  // nothing, when it is missing or already retracted.
  [[nodiscard]] Result<bool> retract(Eid eid);
  // Retracts every live statement matching the given positions, in identifier order; returns
  // them all, also those an earlier one's cascade already took.
  [[nodiscard]] Result<std::vector<Eid>> retract_matching(std::optional<ObjectId> s, std::optional<ObjectId> p,
                                                          std::optional<ObjectId> o);

  // The one write path. `internal` writes (the store's own statements) skip the reserved
  // vocabulary check.
  [[nodiscard]] Result<Written> write(ObjectId s, ObjectId p, ObjectId o, ValidTime valid, bool reuse,
                                      bool internal);
  // Inserts a row as it is (no checks) and lists it under `asserted`.
  [[nodiscard]] Result<void> insert_row(Eid eid, ObjectId s, ObjectId p, ObjectId o, ValidTime valid);
  // Closes a live row; false when it was not live.
  [[nodiscard]] Result<bool> retract_row(Eid eid, RetractKind kind);
  // The oldest live (s, p, o) whose valid time overlaps `valid`.
  [[nodiscard]] Result<std::optional<Eid>> find_overlapping(ObjectId s, ObjectId p, ObjectId o, ValidTime valid);
  // Refuses a value another subject holds under a unique predicate; under cardinality one
  // (and for every flag statement) retracts the subject's other overlapping values, kind 3.
  [[nodiscard]] Result<void> unique_and_cardinality(ObjectId s, ObjectId p, ObjectId o, ValidTime valid,
                                                    bool is_flag);
  // None when there is no such row; otherwise whether it is live.
  [[nodiscard]] Result<std::optional<bool>> live(Eid eid);
  // The NotLive error of a statement that is not live: whether it exists, and when it was
  // retracted.
  [[nodiscard]] Error not_live(Eid eid);
  // Whether a live statement, this transaction's included, names `node` as subject or object.
  [[nodiscard]] Result<bool> node_live(ObjectId node);
  // The NotLive error of a node no live statement names (`element_id` names it in the
  // message): when the last statement naming it was retracted, or that none ever did.
  [[nodiscard]] Error node_not_live(ObjectId node, std::string element_id);
  RetractionMark retraction_mark() const { return {retracted_.size(), memberships_retracted_.size()}; }
  // Whether a statement this transaction retracted after `mark` named `node` as subject or
  // object.
  [[nodiscard]] Result<bool> retracted_since_naming(RetractionMark mark, ObjectId node);
  [[nodiscard]] Result<void> check_positions(ObjectId s, ObjectId p, ObjectId o);
  // A dictionary identifier must name a stored term of its tag; a statement or transaction
  // must have been given out (NotLive otherwise), so nothing can be said ahead of it.
  [[nodiscard]] Result<void> check_known(ObjectId id, error::TermPosition pos);
  // The identifier of an IRI, interned when new.
  [[nodiscard]] Result<ObjectId> sys(std::string_view iri);
  // The identifier of an IRI if it was ever interned.
  [[nodiscard]] Result<std::optional<ObjectId>> sys_lookup(std::string_view iri);

  // --- schema flags --------------------------------------------------------------------------

  // The flags of predicate p in the current state, cached until a flag statement or any
  // retraction.
  [[nodiscard]] Result<PredSchema> schema(ObjectId p);
  // Well-formedness of a flag statement (s, p, o) whose predicate p is the flag's IRI.
  [[nodiscard]] Result<void> validate_flag(Flag flag, ObjectId p, ObjectId s, ObjectId o);
  // Refuses a new flag value o for predicate s that its live statements would break
  // (SchemaConflict with the sorted statements).
  [[nodiscard]] Result<void> validate_schema_change(Flag flag, ObjectId s, ObjectId o);
  // Refuses an object that does not match the predicate's value type.
  [[nodiscard]] Result<void> check_value_type(ObjectId p, ObjectId o);
  [[nodiscard]] Result<bool> matches_value_type(ObjectId vt, ObjectId o);

  // --- cascades and supersession -------------------------------------------------------------

  // The root and, breadth first, every live statement naming a member as subject or object.
  // Fails with CascadeLimitExceeded before anything is retracted.
  [[nodiscard]] Result<std::vector<Eid>> cascade_set(Eid root);
  // Retracts a live statement and its cascade set: kind 0 gives the root 0 and the others 1,
  // any other kind goes to every member. False when it was not live.
  [[nodiscard]] Result<bool> retract_root(Eid eid, RetractKind kind);
  [[nodiscard]] static Result<std::optional<LoadedRow>> load_row(Executor& exec, Eid eid);
  // Replaces a live statement by a copy with the patch applied, under a new identifier; its
  // dependants are copied onto the new identifier and (new, sys:supersedes, old) is written.
  [[nodiscard]] Result<Eid> supersede(Eid old, const report::Patch& patch);

  // --- named graphs --------------------------------------------------------------------------

  // Declares (graph, rdf:type, sys:Graph); (true, it) when a live declaration existed.
  [[nodiscard]] Result<Written> create_graph(IntoObject graph);
  // (member, sys:inGraph, graph), reused when an overlapping live one exists. Returns the
  // membership and whether it was added.
  [[nodiscard]] Result<std::pair<Eid, bool>> add_to_graph(Eid member, IntoObject graph, ValidTime valid = {});
  [[nodiscard]] Result<bool> remove_from_graph(Eid member, IntoObject graph);
  [[nodiscard]] Result<std::vector<Eid>> clear_graph(IntoObject graph);
  // The retracted memberships, then the retracted declarations.
  [[nodiscard]] Result<std::vector<Eid>> drop_graph(IntoObject graph);
  [[nodiscard]] Result<bool> graph_declared(IntoObject graph);
  [[nodiscard]] Result<bool> graph_has_members(IntoObject graph);
  [[nodiscard]] Result<std::vector<ObjectId>> live_graphs();
  std::string render_graph(ObjectId graph);
  [[nodiscard]] Result<std::vector<Eid>> live_memberships(std::optional<Eid> member, ObjectId in_graph,
                                                          ObjectId graph);

 private:
  friend class Store;
  friend class IntoObject;

  // Loads the counters, takes the next transaction number and an instant above the last one
  // (even when the clock went back), resets the dictionary and inserts the `tx` row.
  static Result<Tx> begin(Executor& exec, TermDict& dict, const Clock& clock, std::uint64_t cascade_limit);
  // Stores the counters (only those that changed) and returns the report. Fails with the
  // first error an operation returned when the transaction has seen one.
  Result<TxReport> finish_commit();

  Tx(Executor& exec, TermDict& dict, std::int64_t t, std::int64_t instant, const storage::Counters& c,
     std::uint64_t cascade_limit);

  // Records the first error of an operation; every public operation passes its result here.
  template <class T>
  Result<T> track(Result<T> r) {
    if (!r && !failure_) {
      r = std::unexpected(settled(std::move(r).error()));
      failure_ = r.error();
    }
    return r;
  }
  // The error a failure of the transaction reports: the insert of rows held back before it
  // comes first, so its failure wins over `e`.
  Error settled(Error e);
  // Inserts the held rows; their failure is the transaction's.
  [[nodiscard]] Result<void> flush();
  // The connection without the held rows: for the term dictionary, whose rows do not depend
  // on them, and for reads that account for them.
  Executor& direct() { return rows_->inner(); }

  Eid take_eid();
  // `what` with the transaction and the time of the retraction that `sql` reads for `id` (one
  // row: the retracting transaction, its instant); the time stays unset for this transaction.
  Error retracted(std::string_view sql, ObjectId id, error::NotLive what);
  // The oldest live overlapping statement, as `find_overlapping` gives it, and whether any
  // row with these positions exists at all, stored or held, live or not.
  struct Overlap {
    std::optional<Eid> live;
    bool any = false;
  };
  Result<Overlap> overlapping(ObjectId s, ObjectId p, ObjectId o, ValidTime valid);
  // `insert_row`; `twin`, when known, tells whether another row with these positions exists
  // (from `overlapping` just before, with no row inserted since).
  Result<void> insert_known(Eid eid, ObjectId s, ObjectId p, ObjectId o, ValidTime valid, std::optional<bool> twin);
  Result<std::string> predicate_text(ObjectId p);
  Result<std::optional<ObjectId>> in_graph_id();
  Result<ObjectId> graph_opening(IntoObject graph);
  // Refuses, with InvalidGraphName, a graph written into (declared or given a member) whose
  // name is reserved or is no name of a graph at all (a statement, a transaction).
  Result<void> check_graph_target(ObjectId graph);
  // The reserved-vocabulary checks of a statement written by a caller: its predicate (`iri`),
  // and the graph it declares when it types its subject sys:Graph.
  Result<void> check_external(ObjectId s, std::string_view iri, ObjectId o);
  Result<std::vector<Eid>> clear_graph_id(ObjectId graph);
  // True when no row but those this transaction inserted can hold (s, p, o): one of the three
  // was handed out by this transaction and this transaction inserted no row with all three.
  bool surely_absent(ObjectId s, ObjectId p, ObjectId o) const;
  bool made_here(ObjectId id) const;
  // Keeps the counters from ever handing out a node or blank-node number that a caller named
  // at or past them: such numbers are skipped now and lie below the counters stored at commit.
  // (A statement number past the counter is a reference to a statement still to be written.)
  Result<void> note_named(ObjectId id, error::TermPosition pos);

  // Heap-held, so that `exec_` stays valid when the Tx moves.
  std::unique_ptr<RowBuffer> rows_;
  Executor* exec_;
  TermDict* dict_;
  std::int64_t t_;
  std::int64_t instant_;
  storage::Counters begin_;
  std::int64_t next_node_;
  std::int64_t next_bnode_;
  std::int64_t next_stmt_;
  std::int64_t multi_version_;
  std::uint64_t cascade_limit_;
  std::optional<ObjectId> in_graph_;
  std::unordered_map<ObjectId, PredSchema> schema_cache_;
  std::unordered_set<ObjectId> multi_preds_;
  // Every (s, p, o) this transaction inserted a row for, even rows rolled back to a savepoint
  // since: the set only ever answers that a triple is absent.
  std::unordered_set<Spo, SpoHash> inserted_spo_;
  // Node and blank-node numbers callers named at or past the running counters.
  std::set<std::int64_t> named_nodes_, named_bnodes_;
  std::vector<Eid> asserted_;
  std::vector<Eid> existing_;
  std::vector<std::pair<Eid, RetractKind>> retracted_;
  std::vector<std::pair<Eid, Eid>> superseded_;
  std::vector<Eid> memberships_;
  std::vector<std::pair<Eid, RetractKind>> memberships_retracted_;
  // Where each retraction stands in its list (whether a membership, its position), for the
  // retractions up to `indexed_`: filled only when `retracted_since_naming` asks.
  std::unordered_map<Eid, std::pair<bool, std::size_t>> retraction_at_;
  RetractionMark indexed_;
  std::any extension_;
  std::optional<Error> failure_;
};

// Bounds outside [kMinValidMs, kMaxValidMs], or from not before to: InvalidInterval, which
// names the bounds by `from_text` and `to_text` (as the caller wrote them) when they are given.
[[nodiscard]] Result<void> check_valid_time(const ValidTime& valid, std::string_view from_text = {},
                                            std::string_view to_text = {});

}  // namespace qn_core::engine
