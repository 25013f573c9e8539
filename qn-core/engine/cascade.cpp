// Cascading retraction and supersession. A statement that names another statement as its
// subject or object (a confirmation, a membership, an annotation) depends on it and must not
// outlive it: retracting or superseding a statement takes its cascade set with it.

#include <unordered_map>

#include "qn-core/engine/tx.h"
#include "qn-core/vocab.h"

namespace qn_core::engine {
namespace {

// Identifiers are bound to SQL as their signed 64-bit reinterpretation.
SqlValue id_param(ObjectId id) { return SqlValue::integer(id.as_i64()); }

// A NULL or non-integer cell yields none, which callers turn into a default or a missing bound.
std::optional<std::int64_t> int_cell(const SqlValue& v) {
  if (const auto* i = v.as_integer()) return *i;
  return std::nullopt;
}

}  // namespace

// Breadth-first search over live statements that name a member as subject or object. The list
// starts with the root and grows in discovery order. `seen` keeps cycles and duplicates out. The
// limit counts the root, so with a limit of 3, a root with dependants A, B and C fails when C is
// pushed.
Result<std::vector<Eid>> Tx::cascade_set(Eid root) {
  return track([&]() -> Result<std::vector<Eid>> {
    // A limit below 1 leaves no room even for the root.
    if (cascade_limit_ < 1) return fail(error::CascadeLimitExceeded{root, cascade_limit_});
    std::vector<Eid> list{root};
    std::unordered_set<Eid> seen{root};
    for (std::size_t i = 0; i < list.size(); ++i) {
      Eid member = list[i];
      // UNION removes statements that name the member in both positions, and ORDER BY eid makes
      // the discovery order repeatable.
      QN_TRY(exec_->query("SELECT eid FROM triple WHERE s = ?1 AND t_ret IS NULL UNION "
                          "SELECT eid FROM triple WHERE o = ?1 AND t_ret IS NULL ORDER BY eid",
                          Params({id_param(member.id())}), [&](exec::Row row) -> Result<void> {
                            const auto* v = row[0].as_integer();
                            // Only statement identifiers depend on a member; any other cell is
                            // ignored.
                            if (!v || !ObjectId::from_i64(*v).has_tag(Tag::STMT)) return {};
                            Eid dep(ObjectId::from_i64(*v));
                            if (!seen.insert(dep).second) return {};
                            list.push_back(dep);
                            if (list.size() > cascade_limit_) return fail(error::CascadeLimitExceeded{root, cascade_limit_});
                            return {};
                          }));
    }
    return list;
  }());
}

Result<bool> Tx::retract_root(Eid eid, RetractKind kind) {
  return track([&]() -> Result<bool> {
    QN_TRY_ASSIGN(auto is_live, live(eid));
    // An unknown or already retracted statement is not an error: false tells the caller nothing
    // was retracted.
    if (!is_live || !*is_live) return false;
    QN_TRY_ASSIGN(auto members, cascade_set(eid));
    for (std::size_t i = 0; i < members.size(); ++i) {
      // The root keeps the given kind. Under Explicit, every dependant is recorded as Cascade; any
      // other kind applies to the whole set.
      RetractKind k = (kind == RetractKind::Explicit && i > 0) ? RetractKind::Cascade : kind;
      QN_TRY(retract_row(members[i], k));
    }
    return true;
  }());
}

// Returns none when no row has this eid. Missing id cells read as identifier 0, and the row is
// live while t_ret is NULL.
Result<std::optional<LoadedRow>> Tx::load_row(Executor& exec, Eid eid) {
  QN_TRY_ASSIGN(auto cells, exec.first_row("SELECT s, p, o, v_from, v_to, t_ret FROM triple WHERE eid = ?1",
                                           Params({id_param(eid.id())})));
  if (!cells || cells->size() < 6) return std::optional<LoadedRow>();
  const auto& c = *cells;
  LoadedRow row;
  row.s = ObjectId::from_i64(int_cell(c[0]).value_or(0));
  row.p = ObjectId::from_i64(int_cell(c[1]).value_or(0));
  row.o = ObjectId::from_i64(int_cell(c[2]).value_or(0));
  row.v_from = int_cell(c[3]);
  row.v_to = int_cell(c[4]);
  row.live = c[5].is_null();
  return std::optional<LoadedRow>(row);
}

Result<Eid> Tx::supersede(Eid old, const report::Patch& patch) {
  return track([&]() -> Result<Eid> {
    QN_TRY_ASSIGN(auto loaded, load_row(*exec_, old));
    if (!loaded || !loaded->live) return fail(not_live(old));
    const LoadedRow& cur = *loaded;
    ObjectId o = cur.o;
    if (patch.o) {
      QN_TRY_ASSIGN(o, dict_->intern(direct(), *patch.o));
    }
    // Each bound the patch leaves unset keeps its current value.
    ValidTime valid{patch.v_from ? *patch.v_from : cur.v_from, patch.v_to ? *patch.v_to : cur.v_to};
    // Bounds outside the stored range would read back as other instants.
    QN_TRY(check_valid_time(ValidTime{valid.from, std::nullopt}));
    QN_TRY(check_valid_time(ValidTime{std::nullopt, valid.to}));
    // Equal bounds are refused, so a valid interval must be non-empty.
    if (valid.from && valid.to && *valid.from >= *valid.to) return fail(error::InvalidPatch{"empty interval"});
    // A patch that changes neither the object nor a bound is refused.
    if (o == cur.o && valid.from == cur.v_from && valid.to == cur.v_to) return fail(error::InvalidPatch{"no change"});
    QN_TRY(check_positions(cur.s, cur.p, o));
    QN_TRY_ASSIGN(std::string iri, predicate_text(cur.p));
    QN_TRY(check_external(cur.s, iri, o));
    // A flag predicate's new value is validated as a flag and against existing data; any other
    // predicate is checked against its declared value type.
    auto flag = schema::flag_from_iri(iri);
    if (flag) {
      QN_TRY(validate_flag(*flag, cur.p, cur.s, o));
      QN_TRY(validate_schema_change(*flag, cur.s, o));
    } else {
      QN_TRY(check_value_type(cur.p, o));
    }
    QN_TRY_ASSIGN(auto members, cascade_set(old));
    std::vector<Eid> fresh;
    fresh.reserve(members.size());
    // A fresh eid is taken for every member up front, even those later dropped, so copies can name
    // each other's new identifiers.
    for (std::size_t i = 0; i < members.size(); ++i) fresh.push_back(take_eid());
    // Refuses an object that names the new statement's own identifier.
    if (fresh[0].id() == o) return fail(error::SelfReference{fresh[0]});
    std::vector<LoadedRow> rows;
    rows.reserve(members.size());
    // Rows are read before retraction. A missing row becomes a default LoadedRow.
    for (Eid m : members) {
      QN_TRY_ASSIGN(auto r, load_row(*exec_, m));
      rows.push_back(r.value_or(LoadedRow{}));
    }
    // The old rows are retracted before the uniqueness and cardinality check, so they cannot
    // conflict with their own replacement.
    for (Eid m : members) QN_TRY(retract_row(m, RetractKind::Supersede));
    QN_TRY(unique_and_cardinality(cur.s, cur.p, o, valid, flag.has_value()));

    // Memberships are not copied: the new statement belongs to no graph until it is added
    // again. The old statement's own supersedes links stay with it, so the history keeps the
    // chain while each version carries one link. Whatever depends on a row left behind, even
    // transitively, is left behind too, or its copy would name a statement never written.
    std::unordered_map<Eid, std::size_t> index;
    for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i], i);
    QN_TRY_ASSIGN(auto in_graph, in_graph_id());
    QN_TRY_ASSIGN(auto supersedes, sys_lookup(vocab::kSupersedes));
    std::vector<std::vector<std::size_t>> dependants(members.size());
    std::vector<bool> dropped(members.size(), false);
    std::vector<std::size_t> queue;
    // Builds reverse edges: for each named member, the members that name it. Index 0, the root, is
    // never dropped.
    for (std::size_t i = 1; i < members.size(); ++i) {
      const LoadedRow& r = rows[i];
      for (ObjectId named : {r.s, r.o})
        if (auto it = index.find(Eid(named)); named.has_tag(Tag::STMT) && it != index.end() && it->second != i)
          dependants[it->second].push_back(i);
      // Memberships and the old statement's own supersedes links start the drop set.
      bool membership = in_graph && r.p == *in_graph;
      bool own_link = supersedes && r.p == *supersedes && r.s == old.id();
      if (membership || own_link) {
        dropped[i] = true;
        queue.push_back(i);
      }
    }
    // A worklist spreads each drop to everything that names the dropped row, directly or not.
    while (!queue.empty()) {
      std::size_t j = queue.back();
      queue.pop_back();
      for (std::size_t d : dependants[j])
        if (!dropped[d]) {
          dropped[d] = true;
          queue.push_back(d);
        }
    }
    // Statement identifiers inside the set are redirected to their fresh copies; all other
    // identifiers pass through unchanged.
    auto mapped = [&](ObjectId id) {
      if (!id.has_tag(Tag::STMT)) return id;
      auto it = index.find(Eid(id));
      return it == index.end() ? id : fresh[it->second].id();
    };
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (dropped[i]) continue;
      const LoadedRow& r = rows[i];
      // Only the root takes the patched object and valid time; each copied dependant keeps its
      // own.
      if (i == 0) {
        QN_TRY(insert_row(fresh[0], mapped(r.s), r.p, o, valid));
      } else {
        QN_TRY(insert_row(fresh[i], mapped(r.s), r.p, mapped(r.o), ValidTime{r.v_from, r.v_to}));
      }
      // superseded_ pairs each old eid with its copy, and only for rows actually written.
      superseded_.emplace_back(members[i], fresh[i]);
    }
    QN_TRY_ASSIGN(ObjectId link_p, sys(vocab::kSupersedes));
    // The link runs from the new root to the old statement, with unbounded valid time.
    QN_TRY(insert_row(take_eid(), fresh[0].id(), link_p, old.id(), ValidTime{}));
    return fresh[0];
  }());
}

}  // namespace qn_core::engine
