// Cypher through the facade beside hand-written SQL, SPARQL on the same file and the path
// operation, all on the social graph of bench/social.h in one run.
//
// Run: cypher_bench [people] (default 10,000; the same as QN_BENCH_PEOPLE). Each size loads
// its own file on first use.
//
// Each question runs through `View::cypher` (settings read, the checked statement the engine
// keeps for its text, lower, then one IR query per MATCH and one per entity read, each run and
// decoded with the plan and SQL its connection keeps for it) and through each of its
// baselines. The compile column times the parse and check alone, as a first run pays them. For the Cypher side the run also shows where the time goes:
// the compile alone, and the statement driven through a runner that counts its IR queries and
// the time spent in them; the rest is the engine's own work in memory. With QN_BENCH_PLANS set
// it prints the SQL of each distinct IR query a statement issues and SQLite's plan for it;
// with QN_BENCH_ONLY set to question names (separated by commas) it runs those alone.
//
// Prints one line per question: medians in microseconds, and per baseline its median and the
// ratio of Cypher to it.

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>

#include "bench/social.h"
#include "qn-cypher/exec/mod.h"
#include "qn-cypher/program.h"
#include "qn-exec/exec.h"
#include "qn-sparql/lib.h"
#include "quarnel/cypher.h"
#include "quarnel/sparql.h"

namespace {

using bench::fixture;
using bench::lex;
using bench::median_us;
using bench::person;
using bench::view;
using qn_core::SqlValue;
using qn_cypher::value::CypherParams;

enum class Kind { Sql, Sparql, PathOperation, Cypher };

struct Baseline {
  Kind kind;
  std::string text;  // SQL, SPARQL or Cypher (with the question's parameters); unused for the path operation
  std::vector<SqlValue> params;
};

struct Question {
  const char* name;
  std::string cypher;
  CypherParams params;
  std::vector<Baseline> baselines;
};

// The names of the questions without labels, which `Question::name` points into.
std::deque<std::string> twin_names;

std::vector<Question> questions() {
  twin_names.clear();
  auto& f = fixture();
  auto i = [](std::int64_t x) { return SqlValue::integer(x); };
  const CypherParams who{{"name", bench::person_name(f.who_index)}};
  const CypherParams who_id{{"id", std::int64_t{f.who_index}}};
  const std::string who_iri = "<" + person(f.who_index) + ">";
  const std::string who_num = std::to_string(f.who_index);
  // The hand-written SQL finds the person by the name's term identifier, looked up first, as
  // an application would, and checks the label as the Cypher pattern does.
  const std::int64_t who_name = bench::lookup(*f.raw, qn_core::Value::str(bench::person_name(f.who_index)));
  const std::string by_name =
      "n.p = ?1 AND n.o = ?2 AND n.t_ret IS NULL AND EXISTS (SELECT 1 FROM triple AS l WHERE l.s = n.s"
      " AND l.p = ?3 AND l.o = ?4 AND l.t_ret IS NULL)";
  const std::vector<SqlValue> name_params{i(f.name), i(who_name), i(f.type), i(f.person_class)};
  // The parameters `base` followed by `more`.
  auto then = [](std::vector<SqlValue> base, const std::vector<SqlValue>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  auto with = [&](const std::vector<SqlValue>& more) { return then(name_params, more); };
  // The label test of the hand-written SQL: `col` is a Person (?1 rdf:type, ?2 Person).
  auto person_at = [](const std::string& col) {
    return "EXISTS (SELECT 1 FROM triple AS l WHERE l.s = " + col + " AND l.p = ?1 AND l.o = ?2 AND l.t_ret IS NULL)";
  };
  // The person whose id is ?4 (?3 the `id` predicate), as `i.s`.
  const std::string by_id = "i.p = ?3 AND i.o = ?4 AND i.t_ret IS NULL AND " + person_at("i.s");
  const std::vector<SqlValue> id_params{i(f.type), i(f.person_class), i(f.id), i(bench::int_id(f.who_index))};
  auto with_id = [&](const std::vector<SqlValue>& more) { return then(id_params, more); };
  std::vector<Question> q;
  q.push_back({"point_lookup", "MATCH (p:Person {name: $name}) RETURN p.age", who,
               {{Kind::Sql,
                 "SELECT a.o >> 4 FROM triple AS n JOIN triple AS a ON a.s = n.s AND a.p = ?5 AND a.t_ret IS NULL"
                 " WHERE " + by_name,
                 with({i(f.age)})}}});
  q.push_back({"where_id", "MATCH (p:Person) WHERE p.id = $id RETURN p.name, p.age", who_id,
               {{Kind::Sql,
                 "SELECT " + lex("n.o") +
                     ", a.o >> 4 FROM triple AS i JOIN triple AS n ON n.s = i.s AND n.p = ?5 AND n.t_ret IS NULL"
                     " JOIN triple AS a ON a.s = i.s AND a.p = ?6 AND a.t_ret IS NULL WHERE " + by_id,
                 with_id({i(f.name), i(f.age)})},
                {Kind::Sparql, "SELECT ?n ?a { ?p a v:Person ; v:id " + who_num + " ; v:name ?n ; v:age ?a }", {}}}});
  // The map form of the same lookup: one path to the id's stored terms, so one cost.
  q.push_back({"map_id", "MATCH (p:Person {id: $id}) RETURN p.name, p.age", who_id,
               {{Kind::Sql,
                 "SELECT " + lex("n.o") +
                     ", a.o >> 4 FROM triple AS i JOIN triple AS n ON n.s = i.s AND n.p = ?5 AND n.t_ret IS NULL"
                     " JOIN triple AS a ON a.s = i.s AND a.p = ?6 AND a.t_ret IS NULL WHERE " + by_id,
                 with_id({i(f.name), i(f.age)})}}});
  // A friend without a name (the first node of the chain, when person 1 is the one asked
  // about) is a row with null, as in Cypher.
  q.push_back({"one_hop", "MATCH (p:Person {name: $name})-[:knows]->(f) RETURN f.name", who,
               {{Kind::Sql,
                 "SELECT " + lex("m.o") +
                     " FROM triple AS n JOIN triple AS k ON k.s = n.s AND k.p = ?5 AND k.t_ret IS NULL"
                     " LEFT JOIN triple AS m ON m.s = k.o AND m.p = ?1 AND m.t_ret IS NULL WHERE " + by_name,
                 with({i(f.knows)})}}});
  q.push_back({"where_one_hop", "MATCH (p:Person)-[:knows]->(f:Person) WHERE p.id = $id RETURN f.name", who_id,
               {{Kind::Sql,
                 "SELECT " + lex("m.o") +
                     " FROM triple AS i JOIN triple AS k ON k.s = i.s AND k.p = ?5 AND k.t_ret IS NULL"
                     " JOIN triple AS m ON m.s = k.o AND m.p = ?6 AND m.t_ret IS NULL WHERE " + by_id + " AND " +
                     person_at("k.o"),
                 with_id({i(f.knows), i(f.name)})},
                {Kind::Sparql,
                 "SELECT ?n { ?p a v:Person ; v:id " + who_num + " ; v:knows ?f . ?f a v:Person ; v:name ?n }", {}}}});
  q.push_back({"friends_of_friends_count",
               "MATCH (p:Person {name: $name})-[:knows]->()-[:knows]->(x) RETURN count(DISTINCT x)", who,
               {{Kind::Sql,
                 "SELECT count(DISTINCT b.o) FROM triple AS n JOIN triple AS a ON a.s = n.s AND a.p = ?5"
                 " AND a.t_ret IS NULL JOIN triple AS b ON b.s = a.o AND b.p = ?5 AND b.t_ret IS NULL WHERE " + by_name,
                 with({i(f.knows)})}}});
  q.push_back({"where_two_hops",
               "MATCH (p:Person)-[:knows]->(:Person)-[:knows]->(f:Person) WHERE p.id = $id AND f.id <> $id "
               "RETURN count(DISTINCT f)",
               who_id,
               {{Kind::Sql,
                 "SELECT count(DISTINCT b.o) FROM triple AS i JOIN triple AS a ON a.s = i.s AND a.p = ?5"
                 " AND a.t_ret IS NULL JOIN triple AS b ON b.s = a.o AND b.p = ?5 AND b.t_ret IS NULL"
                 " JOIN triple AS fi ON fi.s = b.o AND fi.p = ?3 AND fi.t_ret IS NULL AND fi.o <> ?4"
                 " WHERE " + by_id + " AND " + person_at("a.o") + " AND " + person_at("b.o"),
                 with_id({i(f.knows)})},
                {Kind::Sparql,
                 "SELECT (COUNT(DISTINCT ?f) AS ?n) { ?p a v:Person ; v:id " + who_num +
                     " ; v:knows ?x . ?x a v:Person ; v:knows ?f . ?f a v:Person ; v:id ?fid FILTER(?fid != " +
                     who_num + ") }",
                 {}}}});
  q.push_back({"group_by_top10",
               "MATCH (c)<-[:city]-(p)-[:knows]->() RETURN c, count(*) AS n ORDER BY n DESC LIMIT 10", {},
               {{Kind::Sql,
                 "SELECT c.o, " + lex("c.o") +
                     ", count(*) AS n FROM triple AS c JOIN triple AS k ON k.s = c.s AND k.p = ?2 AND k.t_ret IS NULL"
                     " WHERE c.p = ?1 AND c.t_ret IS NULL GROUP BY c.o ORDER BY n DESC LIMIT 10",
                 {i(f.city), i(f.knows)}}}});
  q.push_back({"lives_in_top10",
               "MATCH (:Person)-[:livesIn]->(c:City) RETURN c.name AS city, count(*) AS n ORDER BY n DESC, city "
               "LIMIT 10",
               {},
               {{Kind::Sql,
                 "SELECT " + lex("cn.o") +
                     " AS city, count(*) AS n FROM triple AS r JOIN triple AS cn ON cn.s = r.o AND cn.p = ?4"
                     " AND cn.t_ret IS NULL WHERE r.p = ?3 AND r.t_ret IS NULL AND " + person_at("r.s") +
                     " AND EXISTS (SELECT 1 FROM triple AS l WHERE l.s = r.o AND l.p = ?1 AND l.o = ?5"
                     " AND l.t_ret IS NULL) GROUP BY cn.o ORDER BY n DESC, city LIMIT 10",
                 {i(f.type), i(f.person_class), i(f.lives_in), i(f.name), i(f.city_class)}},
                {Kind::Sparql,
                 "SELECT ?city (COUNT(*) AS ?n) { ?p a v:Person ; v:livesIn ?c . ?c a v:City ; v:name ?city }"
                 " GROUP BY ?city ORDER BY DESC(?n) ?city LIMIT 10",
                 {}},
                {Kind::Sparql,
                 "SELECT ?city (COUNT(*) AS ?n) { ?p v:livesIn ?c . ?c v:name ?city }"
                 " GROUP BY ?city ORDER BY DESC(?n) ?city LIMIT 10",
                 {}}}});
  q.push_back({"filter_order_limit",
               "MATCH (p:Person) WHERE p.age >= 70 RETURN p.name, p.age ORDER BY p.age, p.name LIMIT 10", {},
               {{Kind::Sql,
                 "SELECT " + lex("m.o") +
                     ", a.o >> 4 FROM triple AS a JOIN triple AS m ON m.s = a.s AND m.p = ?4 AND m.t_ret IS NULL"
                     " WHERE a.p = ?1 AND a.t_ret IS NULL AND (a.o & 15) = 5 AND a.o >= ?2 AND EXISTS (SELECT 1"
                     " FROM triple AS l WHERE l.s = a.s AND l.p = ?5 AND l.o = ?3 AND l.t_ret IS NULL)"
                     " ORDER BY a.o, 1 LIMIT 10",
                 {i(f.age), i(bench::int_id(70)), i(f.person_class), i(f.name), i(f.type)}},
                {Kind::Sparql,
                 "SELECT ?n ?a { ?p a v:Person ; v:age ?a ; v:name ?n FILTER(?a >= 70) } ORDER BY ?a ?n LIMIT 10",
                 {}}}});
  q.push_back({"age_range_top20",
               "MATCH (p:Person) WHERE p.age >= 30 AND p.age <= 35 RETURN p.id, p.name, p.age ORDER BY p.name, p.id "
               "LIMIT 20",
               {},
               {{Kind::Sql,
                 "SELECT i.o >> 4, " + lex("m.o") +
                     " AS name, a.o >> 4 FROM triple AS a JOIN triple AS m ON m.s = a.s AND m.p = ?4"
                     " AND m.t_ret IS NULL JOIN triple AS i ON i.s = a.s AND i.p = ?5 AND i.t_ret IS NULL"
                     " WHERE a.p = ?3 AND a.t_ret IS NULL AND (a.o & 15) = 5 AND a.o >= ?6 AND a.o <= ?7 AND " +
                     person_at("a.s") + " ORDER BY name, i.o LIMIT 20",
                 {i(f.type), i(f.person_class), i(f.age), i(f.name), i(f.id), i(bench::int_id(30)),
                  i(bench::int_id(35))}},
                {Kind::Sparql,
                 "SELECT ?id ?n ?a { ?p a v:Person ; v:age ?a ; v:id ?id ; v:name ?n FILTER(?a >= 30 && ?a <= 35) }"
                 " ORDER BY ?n ?id LIMIT 20",
                 {}}}});
  q.push_back({"reach_1_to_3", "MATCH (p:Person {name: $name})-[:knows*1..3]->(x) RETURN count(DISTINCT x)", who,
               {{Kind::Sparql, "SELECT (COUNT(DISTINCT ?x) AS ?n) { " + who_iri + " v:knows/v:knows?/v:knows? ?x }",
                 {}}}});
  q.push_back({"where_reach_1_to_3",
               "MATCH (p:Person)-[:knows*1..3]->(f:Person) WHERE p.id = $id AND f.id <> $id RETURN count(DISTINCT f)",
               who_id,
               {{Kind::Sparql,
                 "SELECT (COUNT(DISTINCT ?f) AS ?n) { ?p a v:Person ; v:id " + who_num +
                     " . ?p v:knows/v:knows?/v:knows? ?f . ?f a v:Person ; v:id ?fid FILTER(?fid != " + who_num +
                     ") }",
                 {}},
                {Kind::Sql,
                 "WITH RECURSIVE r(n, d) AS (SELECT i.s, 0 FROM triple AS i WHERE " + by_id +
                     " UNION SELECT t.o, r.d + 1 FROM r JOIN triple AS t ON t.s = r.n AND t.p = ?5"
                     " AND t.t_ret IS NULL WHERE r.d < 3)"
                     " SELECT count(DISTINCT n) FROM r WHERE d > 0 AND " + person_at("n") +
                     " AND EXISTS (SELECT 1 FROM triple AS fi WHERE fi.s = n AND fi.p = ?3 AND fi.o <> ?4"
                     " AND fi.t_ret IS NULL)",
                 with_id({i(f.knows)})}}});
  // Every trail of 1 to 3 hops counted: the hand-written SQL counts the walks of each length
  // whose relationships differ.
  q.push_back({"where_reach_count", "MATCH (p:Person)-[:knows*1..3]->(f) WHERE p.id = $id RETURN count(*)", who_id,
               {{Kind::Sql,
                 "SELECT (SELECT count(*) FROM triple AS i JOIN triple AS a ON a.s = i.s AND a.p = ?5 AND a.t_ret IS NULL"
                 " WHERE " + by_id + ") + (SELECT count(*) FROM triple AS i JOIN triple AS a ON a.s = i.s AND a.p = ?5"
                 " AND a.t_ret IS NULL JOIN triple AS b ON b.s = a.o AND b.p = ?5 AND b.t_ret IS NULL AND b.eid <> a.eid"
                 " WHERE " + by_id + ") + (SELECT count(*) FROM triple AS i JOIN triple AS a ON a.s = i.s AND a.p = ?5"
                 " AND a.t_ret IS NULL JOIN triple AS b ON b.s = a.o AND b.p = ?5 AND b.t_ret IS NULL AND b.eid <> a.eid"
                 " JOIN triple AS c ON c.s = b.o AND c.p = ?5 AND c.t_ret IS NULL AND c.eid <> a.eid AND c.eid <> b.eid"
                 " WHERE " + by_id + ")",
                 with_id({i(f.knows)})}}});
  // The hand-written SQL walks a recursive CTE level by level up to 15 hops and stops at the
  // first row that reaches the far person.
  const Baseline shortest_sql{Kind::Sql, std::string(bench::kShortestCte), {i(f.who), i(f.far), i(f.knows)}};
  q.push_back({"shortest_path",
               "MATCH (a:Person {name: $name}), (b:Person {name: $far}) "
               "MATCH p = shortestPath((a)-[:knows*]->(b)) RETURN length(p)",
               {{"name", bench::person_name(f.who_index)}, {"far", bench::person_name(f.far_index)}},
               {{Kind::PathOperation, "", {}}, shortest_sql}});
  // One MATCH, both ends found by WHERE, and an upper bound above the hop limit.
  q.push_back({"where_shortest_path_1_to_30",
               "MATCH p = shortestPath((a:Person)-[:knows*1..30]->(b:Person)) WHERE a.id = $id AND b.id = $far "
               "RETURN length(p)",
               {{"id", std::int64_t{f.who_index}}, {"far", std::int64_t{f.far_index}}},
               {shortest_sql}});
  // The twin without labels of each question with them, beside its labelled form: a node
  // without a label checks less, so it should cost no more.
  const std::size_t labelled = q.size();
  for (std::size_t k = 0; k < labelled; ++k) {
    std::string text = q[k].cypher;
    for (const std::string label : {":Person", ":City"})
      for (auto at = text.find(label); at != std::string::npos; at = text.find(label)) text.erase(at, label.size());
    if (text == q[k].cypher) continue;
    twin_names.push_back(std::string(q[k].name) + "_nolabel");
    q.push_back({twin_names.back().c_str(), std::move(text), q[k].params, {{Kind::Cypher, q[k].cypher, {}}}});
  }
  return q;
}

// A runner over a view that counts the IR queries of a statement and the time spent in them,
// and keeps each distinct query for the plans.
class CountingRunner final : public qn_cypher::runner::Runner {
 public:
  explicit CountingRunner(const quarnel::view::View& v) : inner_(v) {}
  std::size_t queries = 0;
  double ir_us = 0;
  std::vector<qn_ir::IrQuery>* keep = nullptr;
  std::vector<std::pair<double, std::size_t>>* each = nullptr;  // with `keep`: time and rows of each

  qn_core::Result<qn_cypher::runner::Rows> run_ir(const qn_ir::IrQuery& query,
                                                  const qn_cypher::runner::IrParams& params) override {
    ++queries;
    if (keep) keep->push_back(query);
    const auto t0 = std::chrono::steady_clock::now();
    auto out = inner_.run_ir(query, params);
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    ir_us += us;
    if (each) each->emplace_back(us, out ? out->rows.size() : 0);
    return out;
  }
  qn_core::Result<void> each_ir(const qn_ir::IrQuery& query, const qn_cypher::runner::IrParams& params,
                                qn_cypher::runner::RowSink sink) override {
    ++queries;
    if (keep) keep->push_back(query);
    const auto t0 = std::chrono::steady_clock::now();
    auto out = inner_.each_ir(query, params, sink);
    ir_us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    return out;
  }
  std::int64_t now_ms() override { return inner_.now_ms(); }
  qn_core::Result<std::optional<std::int64_t>> object_id(const qn_core::Value& v) override {
    return inner_.object_id(v);
  }
  qn_core::Result<std::vector<std::pair<std::string, qn_core::Value>>> volatile_of(
      const qn_core::Value& entity) override {
    return inner_.volatile_of(entity);
  }
  std::uint32_t path_max_hops() override { return inner_.path_max_hops(); }
  qn_core::Result<void> with_tx(const qn_cypher::runner::TxBody& body) override { return inner_.with_tx(body); }
  qn_core::exec::ContentMemos* content_memos() override { return inner_.content_memos(); }

 private:
  quarnel::cypher::ViewRunner inner_;
};

qn_cypher::program::CompileCtx compile_ctx() {
  auto vw = view();
  auto settings =
      vw.exec<qn_core::mapping::Settings>([](qn_core::Executor& e) { return qn_core::mapping::read_settings(e); });
  if (!settings) bench::die("settings", settings.error());
  return {qn_ir::view::View::now(), quarnel::cypher::vocab_of(*settings), false};
}

std::size_t run_cypher(const Question& q) {
  auto r = view().cypher(q.cypher, q.params);
  if (!r) bench::die(q.name, r.error());
  return r->rows.size();
}

// One run of the compiled statement through a counting runner.
struct Profile {
  std::size_t queries = 0;
  double ir_us = 0;
};

Profile run_counted(const Question& q, const qn_cypher::program::CypherProgram& program,
                    std::vector<qn_ir::IrQuery>* keep = nullptr,
                    std::vector<std::pair<double, std::size_t>>* each = nullptr) {
  // In one read transaction, as `View::cypher` runs a statement.
  auto profile = view().one_read<Profile>([&](const quarnel::view::View& pinned) -> qn_core::Result<Profile> {
    CountingRunner runner(pinned);
    runner.keep = keep;
    runner.each = each;
    auto r = qn_cypher::exec::run(program, q.params, runner);
    if (!r) bench::die(q.name, std::move(r).error().into_core(q.cypher));
    return Profile{runner.queries, runner.ir_us};
  });
  if (!profile) bench::die(q.name, profile.error());
  return *profile;
}

std::size_t run_baseline(const Question& q, const Baseline& b) {
  auto& f = fixture();
  switch (b.kind) {
    case Kind::Cypher: {
      auto r = view().cypher(b.text, q.params);
      if (!r) bench::die(q.name, r.error());
      return r->rows.size();
    }
    case Kind::Sql: return bench::run_sql(b.text, b.params);
    case Kind::Sparql: {
      auto r = view().sparql(b.text);
      if (!r) bench::die(q.name, r.error());
      return std::get<quarnel::sparql::Select>(*r).solutions.rows.size();
    }
    case Kind::PathOperation: {
      auto rows = view().path(qn_core::ObjectId::from_i64(f.who), "v:knows+", qn_ir::PathMode::AnyShortest, 15);
      if (!rows) bench::die(q.name, rows.error());
      return rows->size();
    }
  }
  return 0;
}

void print_plans(const Question& q, const qn_cypher::program::CypherProgram& program) {
  auto& f = fixture();
  auto engine = f.db->engine();
  if (auto installed = engine->install(*f.raw); !installed) bench::die("install", installed.error());
  std::vector<qn_ir::IrQuery> issued;
  std::vector<std::pair<double, std::size_t>> each;
  run_counted(q, program);  // warms the caches for the times below
  run_counted(q, program, &issued, &each);
  std::printf("== %s: %s (%zu IR queries)\n", q.name, q.cypher.c_str(), issued.size());
  std::printf("  each query (us/rows):");
  for (const auto& [us, rows] : each) std::printf(" %.0f/%zu", us, rows);
  std::printf("\n");
  std::set<std::string> seen;
  for (const auto& query : issued) {
    auto prepared = engine->prepare(query, {});
    if (!prepared) bench::die(q.name, prepared.error());
    auto planned = qn_exec::exec::plan(*engine, *f.raw, *prepared);
    if (!planned) bench::die(q.name, planned.error());
    const auto* body = std::get_if<qn_exec::exec::Body::Sql>(&planned->body.node);
    if (!body || !seen.insert(body->sql).second) continue;
    std::printf("  SQL: %s\n", body->sql.c_str());
    bench::explain(body->sql, body->params);
    // The SQL alone, without planning, generation or decoding.
    std::printf("    (SQL alone %.1f us)\n", median_us([&] { bench::run_sql(body->sql, body->params.values()); }, 100));
  }
  for (const auto& b : q.baselines) {
    if (b.kind == Kind::Sparql) {
      auto plan = qn_sparql::prepare(b.text, qn_sparql::env::Env::make(qn_ir::view::View::now()));
      if (!plan) bench::die(q.name, plan.error());
      auto prepared = engine->prepare(plan->as_query()->query, {});
      if (!prepared) bench::die(q.name, prepared.error());
      auto planned = qn_exec::exec::plan(*engine, *f.raw, *prepared);
      if (!planned) bench::die(q.name, planned.error());
      std::printf("  SPARQL: %s\n", b.text.c_str());
      if (const auto* body = std::get_if<qn_exec::exec::Body::Sql>(&planned->body.node)) {
        std::printf("  SQL: %s\n", body->sql.c_str());
        bench::explain(body->sql, body->params);
      }
    }
    if (b.kind != Kind::Sql) continue;
    std::printf("  hand-written: %s\n", b.text.c_str());
    bench::explain(b.text, qn_core::Params(b.params));
  }
}

const char* baseline_name(Kind k) {
  switch (k) {
    case Kind::Sql: return "sql";
    case Kind::Sparql: return "sparql";
    case Kind::PathOperation: return "path op";
    case Kind::Cypher: return "labelled";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) setenv("QN_BENCH_PEOPLE", argv[1], 1);
  const auto ctx = compile_ctx();
  const bool plans = std::getenv("QN_BENCH_PLANS") != nullptr;
  std::printf("%d people\n", bench::people());
  std::printf("%-26s %10s %10s %8s %10s %6s   baselines: median_us ratio\n", "question", "cypher_us", "compile_us",
              "ir_us", "engine_us", "ir_n");
  std::set<std::string, std::less<>> only;  // questions by name; empty: all
  if (const char* names = std::getenv("QN_BENCH_ONLY")) {
    std::string_view rest = names;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      only.emplace(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  auto skip = [&](const Question& q) { return !only.empty() && !only.contains(q.name); };
  for (const auto& q : questions()) {
    if (skip(q)) continue;
    auto program = qn_cypher::program::compile(q.cypher, q.params, ctx);
    if (!program) bench::die(q.name, std::move(program).error().into_core(q.cypher));
    if (plans) print_plans(q, *program);
    const double total = median_us([&] { run_cypher(q); });
    const double compile = median_us([&] {
      auto p = qn_cypher::program::compile(q.cypher, q.params, ctx);
      if (!p) bench::die(q.name, std::move(p).error().into_core(q.cypher));
    });
    Profile last;
    const double driven = median_us([&] { last = run_counted(q, *program); });
    std::printf("%-26s %10.1f %10.1f %8.1f %10.1f %6zu", q.name, total, compile, last.ir_us, driven - last.ir_us,
                last.queries);
    for (const auto& b : q.baselines) {
      const double base = median_us([&] { run_baseline(q, b); });
      std::printf("   %-7s %9.1f %7.2f", baseline_name(b.kind), base, total / base);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  // The row counts of every side, so a run shows they answer the same question.
  for (const auto& q : questions()) {
    if (skip(q)) continue;
    std::printf("rows %-26s cypher %zu", q.name, run_cypher(q));
    for (const auto& b : q.baselines) std::printf(", %s %zu", baseline_name(b.kind), run_baseline(q, b));
    std::printf("\n");
  }
  return 0;
}
