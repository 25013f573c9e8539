#include "qn-sparql/update/run.h"

#include <algorithm>
#include <unordered_set>

#include "qn-core/overloaded.h"
#include "qn-core/shown.h"
#include "qn-sparql/dataset.h"
#include "qn-sparql/syntax/term.h"

namespace qn_sparql::update::run {

namespace {

using qn_core::fail;
using qn_core::engine::IntoObject;
namespace err = qn_core::error;
namespace qv = qn_core::value;

// The live statements with one content (SQL1), and the content of one statement (SQL2).
constexpr std::string_view kLiveWithContent =
    "SELECT eid FROM triple WHERE t_ret IS NULL AND s = ?1 AND p = ?2 AND o = ?3 ORDER BY eid";
constexpr std::string_view kContentOf = "SELECT s, p, o FROM triple WHERE eid = ?1";

const err::Unsupported kNotAStatement{"reifier that is not a statement"};
const err::Unsupported kNoTripleTerm{"rdf:reifies without triple term"};

bool is_reifies(const inst::TripleN& t) {
  const auto* iri = t.p.as<qv::Iri>();
  return iri && iri->iri == syntax::kRdfReifies;
}

const inst::TripleN* triple_term(const inst::Node& n) {
  const auto* t = std::get_if<qn_core::Box<inst::TripleN>>(&n.v);
  return t ? &**t : nullptr;
}

std::optional<Eid> statement(const inst::Node& n) {
  const auto* v = std::get_if<Value>(&n.v);
  if (!v) return std::nullopt;
  const auto* s = v->as<qv::Stmt>();
  return s ? std::optional<Eid>(s->eid) : std::nullopt;
}

// Appends the live statements holding (s, p, o) to `out`.
Result<void> live_with_content(Tx& tx, ObjectId s, ObjectId p, ObjectId o, std::vector<ObjectId>& out) {
  qn_core::Params params({qn_core::SqlValue::integer(s.as_i64()), qn_core::SqlValue::integer(p.as_i64()),
                          qn_core::SqlValue::integer(o.as_i64())});
  return tx.executor().query(kLiveWithContent, params, [&](qn_core::exec::Row row) -> Result<void> {
    if (const auto* eid = row[0].as_integer()) out.push_back(ObjectId::from_i64(*eid));
    return {};
  });
}

// The key of a triple in a graph; no graph is the default graph.
std::string item_key(const inst::TripleN& triple, const std::optional<Value>& graph) {
  std::string key = inst::debug(triple);
  key += " @ ";
  if (graph) key += graph->debug();
  return key;
}

std::string item_key(const Item& item) { return item_key(item.triple, item.graph); }

// Keeps the first of every item whose triple and graph are equal.
std::vector<Item> without_duplicates(std::vector<Item> items) {
  std::unordered_set<std::string> seen;
  std::vector<Item> out;
  out.reserve(items.size());
  for (auto& item : items) {
    if (seen.insert(item_key(item)).second) out.push_back(std::move(item));
  }
  return out;
}

// Deletes the statement named by a reification item. The reified triple must name the very
// statement: its predicate, and its subject and object among the terms the triple's positions
// can stand for (a nested triple term can stand for several live statements).
Result<void> delete_reification(Tx& tx, const Item& item) {
  const inst::TripleN* inner = triple_term(item.triple.o);
  if (!inner) return fail(kNoTripleTerm);
  std::optional<Eid> eid = statement(item.triple.s);
  if (!eid) return fail(kNotAStatement);
  QN_TRY_ASSIGN(auto subjects, candidate_ids(tx, inner->s));
  QN_TRY_ASSIGN(auto predicate, tx.lookup(inner->p));
  QN_TRY_ASSIGN(auto objects, candidate_ids(tx, inner->o));
  if (subjects.empty() || objects.empty() || !predicate) return fail(kNotAStatement);
  QN_TRY_ASSIGN(auto content, stored_content(tx.executor(), *eid));
  auto among = [](const std::vector<ObjectId>& ids, ObjectId id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  if (!content || (*content)[1] != *predicate || !among(subjects, (*content)[0]) || !among(objects, (*content)[2])) {
    return fail(kNotAStatement);
  }
  if (!item.graph) {
    QN_TRY(tx.retract(*eid));
    return {};
  }
  QN_TRY_ASSIGN(auto graph, known_graph(tx, *item.graph));
  if (graph) QN_TRY(tx.remove_from_graph(*eid, *graph));
  return {};
}

// Deletes every live statement with the item's content, or, in a named graph, only their
// memberships of that graph.
Result<void> delete_plain(Tx& tx, const Item& item) {
  std::optional<ObjectId> graph;
  if (item.graph) {
    QN_TRY_ASSIGN(graph, known_graph(tx, *item.graph));
    if (!graph) return {};  // a graph the dictionary never held has no members
  }
  QN_TRY_ASSIGN(auto predicate, tx.lookup(item.triple.p));
  if (!predicate) return {};
  QN_TRY_ASSIGN(auto subjects, candidate_ids(tx, item.triple.s));
  std::vector<ObjectId> members;
  for (ObjectId s : subjects) {
    QN_TRY_ASSIGN(auto objects, candidate_ids(tx, item.triple.o));
    for (ObjectId o : objects) {
      if (!item.graph) {
        QN_TRY(tx.retract_matching(s, *predicate, o));
        continue;
      }
      members.clear();
      QN_TRY(live_with_content(tx, s, *predicate, o, members));
      for (ObjectId eid : members) QN_TRY(tx.remove_from_graph(Eid(eid), *graph));
    }
  }
  return {};
}

}  // namespace

Result<std::vector<Item>> instantiate_all(const std::vector<Template>& templates, const inst::Row& row) {
  std::vector<Item> out;
  out.reserve(templates.size());
  for (const auto& t : templates) {
    std::optional<Value> graph;
    if (const auto* named = std::get_if<GraphRef::Named>(&t.graph.ref)) {
      graph = named->graph;
    } else if (const auto* var = std::get_if<GraphRef::Var>(&t.graph.ref)) {
      // A row whose graph variable holds what cannot name a graph (a literal, a statement, a
      // transaction, also as a computed IRI) leaves the triple out, as an unbound one does: the
      // other rows still write.
      const Value* bound = row.get(var->name);
      if (!bound) continue;
      graph = bound->canonical();
      if (!dataset::is_graph_name(*graph)) continue;
    }
    QN_TRY_ASSIGN(auto triple, inst::instantiate(t.subject, t.predicate, t.object, row));
    if (triple) out.push_back(Item{std::move(*triple), std::move(graph)});
  }
  return out;
}

Result<std::vector<ObjectId>> candidate_ids(Tx& tx, const inst::Node& n) {
  std::vector<ObjectId> out;
  if (const auto* v = std::get_if<Value>(&n.v)) {
    QN_TRY_ASSIGN(auto id, tx.lookup(*v));
    if (id) out.push_back(*id);
    return out;
  }
  const inst::TripleN* t = triple_term(n);
  if (!t) return out;  // a blank node in a deletion matches no stored term
  QN_TRY_ASSIGN(auto predicate, tx.lookup(t->p));
  if (!predicate) return out;
  QN_TRY_ASSIGN(auto subjects, candidate_ids(tx, t->s));
  for (ObjectId s : subjects) {
    QN_TRY_ASSIGN(auto objects, candidate_ids(tx, t->o));
    for (ObjectId o : objects) QN_TRY(live_with_content(tx, s, *predicate, o, out));
  }
  return out;
}

Result<std::optional<std::array<ObjectId, 3>>> stored_content(qn_core::Executor& exec, Eid eid) {
  QN_TRY_ASSIGN(auto row, exec.first_row(kContentOf, qn_core::Params({qn_core::SqlValue::integer(eid.id().as_i64())})));
  std::optional<std::array<ObjectId, 3>> out;
  if (!row || row->size() < 3) return out;
  std::array<ObjectId, 3> spo;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* cell = (*row)[i].as_integer();
    if (!cell) return out;
    spo[i] = ObjectId::from_i64(*cell);
  }
  out = spo;
  return out;
}

Result<std::optional<ObjectId>> known_graph(Tx& tx, const Value& graph) {
  if (!dataset::is_graph_name(graph)) return fail(err::InvalidGraphName{qn_core::shown::display(graph)});
  return tx.lookup(graph);
}

Result<void> delete_items(Tx& tx, std::vector<Item> items) {
  items = without_duplicates(std::move(items));
  // A plain item equal to a handled reification's triple in the same graph names the statement
  // already deleted by its identifier; in another graph it is a deletion of its own.
  std::vector<const Item*> reified;
  for (const auto& item : items) {
    if (!is_reifies(item.triple)) continue;
    QN_TRY(delete_reification(tx, item));
    reified.push_back(&item);
  }
  for (const auto& item : items) {
    if (is_reifies(item.triple)) continue;
    bool handled = std::any_of(reified.begin(), reified.end(), [&](const Item* r) {
      return r->graph == item.graph && *triple_term(r->triple.o) == item.triple;
    });
    if (!handled) QN_TRY(delete_plain(tx, item));
  }
  return {};
}

Result<ObjectId> Inserter::resolve(const inst::Node& n) {
  return std::visit(qn_core::Overloaded{
                        [&](const Value& v) -> Result<ObjectId> { return IntoObject(v).into_object(tx_); },
                        [&](const inst::Blank& b) -> Result<ObjectId> {
                          if (auto r = reifiers_.find(b.label); r != reifiers_.end()) return r->second.id();
                          auto [it, fresh] = blanks_.try_emplace(b.label);
                          if (fresh) it->second = tx_.new_bnode();
                          return it->second;
                        },
                        [&](const qn_core::Box<inst::TripleN>& t) -> Result<ObjectId> {
                          QN_TRY_ASSIGN(Eid eid, assert_triple(*t));
                          return eid.id();
                        },
                    },
                    n.v);
}

Result<Eid> Inserter::assert_triple(const inst::TripleN& t) {
  QN_TRY_ASSIGN(ObjectId s, resolve(t.s));
  QN_TRY_ASSIGN(ObjectId p, IntoObject(t.p).into_object(tx_));
  QN_TRY_ASSIGN(ObjectId o, resolve(t.o));
  QN_TRY_ASSIGN(auto written, tx_.assert_with(s, p, o));
  return written.eid;
}

Result<void> Inserter::insert(const std::vector<Item>& items) {
  // A reifier is a statement identifier, or a blank node that stands for the statement it
  // reifies; reifications go first so that the blank node resolves to it everywhere else.
  struct Reification {
    std::variant<Eid, std::string> key;
    const Item* item;
  };
  std::vector<Reification> reifications;
  for (const auto& item : items) {
    if (!is_reifies(item.triple)) continue;
    const inst::TripleN* inner = triple_term(item.triple.o);
    if (!inner) return fail(kNoTripleTerm);
    std::variant<Eid, std::string> key;
    if (auto eid = statement(item.triple.s)) {
      key = *eid;
    } else if (const auto* b = std::get_if<inst::Blank>(&item.triple.s.v)) {
      key = b->label;
    } else {
      return fail(kNotAStatement);
    }
    auto same = std::find_if(reifications.begin(), reifications.end(), [&](const Reification& r) { return r.key == key; });
    if (same == reifications.end()) {
      reifications.push_back({std::move(key), &item});
    } else if (!(*triple_term(same->item->triple.o) == *inner)) {
      return fail(err::Unsupported{"reifier of more than one triple"});
    }
  }
  for (const auto& r : reifications) {
    const inst::TripleN& inner = *triple_term(r.item->triple.o);
    QN_TRY_ASSIGN(Eid eid, assert_triple(inner));
    if (r.item->graph) QN_TRY(tx_.add_to_graph(eid, *r.item->graph));
    if (const auto* label = std::get_if<std::string>(&r.key)) {
      reifiers_[*label] = eid;
      continue;
    }
    QN_TRY_ASSIGN(ObjectId s, resolve(inner.s));
    QN_TRY_ASSIGN(ObjectId p, IntoObject(inner.p).into_object(tx_));
    QN_TRY_ASSIGN(ObjectId o, resolve(inner.o));
    QN_TRY_ASSIGN(auto content, stored_content(tx_.executor(), std::get<Eid>(r.key)));
    if (!content || *content != std::array<ObjectId, 3>{s, p, o}) return fail(kNotAStatement);
  }
  for (const auto& item : items) {
    if (is_reifies(item.triple)) continue;
    QN_TRY_ASSIGN(Eid eid, assert_triple(item.triple));
    if (item.graph) QN_TRY(tx_.add_to_graph(eid, *item.graph));
  }
  return {};
}

namespace {

Result<void> run_create(Tx& tx, const UpdateOp::Create& c) {
  QN_TRY_ASSIGN(auto id, known_graph(tx, c.graph));
  if (id) {
    QN_TRY_ASSIGN(bool declared, tx.graph_declared(*id));
    if (declared) {
      if (c.silent) return {};
      return fail(err::GraphExists{qn_core::shown::display(c.graph)});
    }
  }
  QN_TRY(tx.create_graph(c.graph));
  return {};
}

Result<void> run_clear(Tx& tx, const UpdateOp::Clear& c) {
  std::vector<ObjectId> graphs;
  if (!c.graph) {
    QN_TRY_ASSIGN(graphs, tx.live_graphs());
  } else {
    QN_TRY_ASSIGN(auto id, known_graph(tx, *c.graph));
    bool found = false;
    if (id) {
      QN_TRY_ASSIGN(found, tx.graph_declared(*id));
      if (!found) {
        QN_TRY_ASSIGN(found, tx.graph_has_members(*id));
      }
    }
    if (!found) {
      if (c.silent) return {};
      return fail(err::GraphNotFound{qn_core::shown::display(*c.graph)});
    }
    graphs.push_back(*id);
  }
  for (ObjectId g : graphs) {
    if (c.drop) {
      QN_TRY(tx.drop_graph(g));
    } else {
      QN_TRY(tx.clear_graph(g));
    }
  }
  return {};
}

bool has_blank(const inst::Node& n) {
  if (std::holds_alternative<inst::Blank>(n.v)) return true;
  const inst::TripleN* t = triple_term(n);
  return t && (has_blank(t->s) || has_blank(t->o));
}

Result<void> run_modify(Tx& tx, const UpdateOp::Modify& m, WhereFn where) {
  QN_TRY_ASSIGN(Solutions solutions, where(tx, *m.where_query));
  const std::size_t rows = solutions.rows.size();
  std::vector<std::vector<Item>> inserts;
  std::unordered_set<std::string> inserted;
  for (std::size_t i = 0; i < rows && !m.inserts.empty(); ++i) {
    QN_TRY_ASSIGN(auto items, instantiate_all(m.inserts, inst::Row{&solutions, i}));
    for (const auto& item : items) {
      if (has_blank(item.triple.s) || has_blank(item.triple.o)) continue;
      inserted.insert(item_key(item));
      // The default graph holds every statement, so an insert into a named graph inserts the
      // triple there too.
      if (item.graph) inserted.insert(item_key(item.triple, std::nullopt));
    }
    inserts.push_back(std::move(items));
  }
  if (!m.deletes.empty()) {
    // The operation's deletions come before its insertions, so a triple it deletes and
    // inserts again in the same graph ends as it was: its statement stays, with its valid
    // time, its annotations and its graphs, instead of being retracted and asserted anew.
    // Taking a triple out of the default graph and putting it into a named one thus moves
    // the statement into that graph.
    std::vector<Item> doomed;
    for (std::size_t i = 0; i < rows; ++i) {
      QN_TRY_ASSIGN(auto items, instantiate_all(m.deletes, inst::Row{&solutions, i}));
      for (auto& item : items)
        if (!inserted.contains(item_key(item))) doomed.push_back(std::move(item));
    }
    QN_TRY(delete_items(tx, std::move(doomed)));
  }
  for (const auto& items : inserts) {
    Inserter inserter(tx);  // fresh blank nodes for every solution
    QN_TRY(inserter.insert(items));
  }
  return {};
}

}  // namespace

Result<void> run(const UpdatePlan& plan, Tx& tx, WhereFn where) {
  for (const auto& op : plan.ops) {
    QN_TRY(std::visit(qn_core::Overloaded{
                          [&](const UpdateOp::InsertData& d) -> Result<void> {
                            QN_TRY_ASSIGN(auto items, instantiate_all(d.templates, inst::Row{}));
                            Inserter inserter(tx);
                            return inserter.insert(items);
                          },
                          [&](const UpdateOp::DeleteData& d) -> Result<void> {
                            QN_TRY_ASSIGN(auto items, instantiate_all(d.templates, inst::Row{}));
                            return delete_items(tx, std::move(items));
                          },
                          [&](const UpdateOp::Modify& m) { return run_modify(tx, m, where); },
                          [&](const UpdateOp::Create& c) { return run_create(tx, c); },
                          [&](const UpdateOp::Clear& c) { return run_clear(tx, c); },
                      },
                      op.op));
  }
  return {};
}

}  // namespace qn_sparql::update::run
