// SPARQL through the facade beside hand-written SQL on the same file.
//
// The data: the social graph of bench/social.h. Each question is asked through `View::sparql`
// (parse, lower, plan, generate SQL, run, decode) and as the SQL a person would write against
// the statement table, with the constant terms looked up first and the answer's terms decoded
// through the term table. Both sides read the same file on a warm cache. For the SPARQL side
// the compile step alone (parse, lower, prepare) is measured too, so the run shows where the
// time goes. QN_BENCH_PEOPLE=100000 runs the same questions on the larger graph.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/social.h"
#include "qn-exec/exec.h"
#include "qn-sparql/lib.h"
#include "quarnel/sparql.h"

namespace {

using bench::fixture;
using bench::Fixture;
using bench::lex;
using bench::person;
using bench::view;
using qn_core::ObjectId;
using qn_core::Params;
using qn_core::SqlValue;

struct Question {
  const char* name;
  std::string sparql;
  std::string sql;
  std::vector<SqlValue> params;
};

std::vector<Question> questions() {
  Fixture& f = fixture();
  std::string who = "<" + person(f.who_index) + ">";
  auto i = [](std::int64_t x) { return SqlValue::integer(x); };
  std::vector<Question> q;
  q.push_back(
      {"point_lookup",
       "SELECT ?p ?o { " + who + " ?p ?o }",
       "SELECT t.p, " + lex("t.p") + ", t.o, " + lex("t.o") + " FROM triple AS t WHERE t.s = ?1 AND t.t_ret IS NULL",
       {i(f.who)}});
  // A person picked by a literal beside a class test: the literal must drive the join.
  q.push_back({"id_lookup",
               "SELECT ?n ?a { ?p a v:Person ; v:id " + std::to_string(f.who_index) + " ; v:name ?n ; v:age ?a }",
               "SELECT n.o, " + lex("n.o") + ", a.o FROM triple AS i"
               " JOIN triple AS n ON n.s = i.s AND n.p = ?3 AND n.t_ret IS NULL"
               " JOIN triple AS a ON a.s = i.s AND a.p = ?4 AND a.t_ret IS NULL"
               " WHERE i.p = ?1 AND i.o = ?2 AND i.t_ret IS NULL AND EXISTS (SELECT 1 FROM triple AS l"
               " WHERE l.s = i.s AND l.p = ?5 AND l.o = ?6 AND l.t_ret IS NULL)",
               {i(f.id), i(ObjectId::make(qn_core::Tag::INT, static_cast<std::uint64_t>(f.who_index)).as_i64()),
                i(f.name), i(f.age), i(f.type), i(f.person_class)}});
  q.push_back({"one_hop",
               "SELECT ?f ?n { " + who + " v:knows ?f . ?f v:name ?n }",
               "SELECT k.o, " + lex("k.o") + ", n.o, " + lex("n.o") +
                   " FROM triple AS k JOIN triple AS n ON n.s = k.o AND n.p = ?3 AND n.t_ret IS NULL"
                   " WHERE k.s = ?1 AND k.p = ?2 AND k.t_ret IS NULL",
               {i(f.who), i(f.knows), i(f.name)}});
  q.push_back({"friends_of_friends_count",
               "SELECT (COUNT(DISTINCT ?x) AS ?n) { " + who + " v:knows ?f . ?f v:knows ?x }",
               "SELECT count(DISTINCT b.o) FROM triple AS a JOIN triple AS b ON b.s = a.o AND b.p = ?2"
               " AND b.t_ret IS NULL WHERE a.s = ?1 AND a.p = ?2 AND a.t_ret IS NULL",
               {i(f.who), i(f.knows)}});
  q.push_back({"group_by_top10",
               "SELECT ?c (COUNT(?p) AS ?n) { ?p v:city ?c . ?p v:knows ?x } GROUP BY ?c ORDER BY DESC(?n) LIMIT 10",
               "SELECT c.o, " + lex("c.o") +
                   ", count(*) AS n FROM triple AS c JOIN triple AS k ON k.s = c.s AND k.p = ?2 AND k.t_ret IS NULL"
                   " WHERE c.p = ?1 AND c.t_ret IS NULL GROUP BY c.o ORDER BY n DESC LIMIT 10",
               {i(f.city), i(f.knows)}});
  q.push_back({"filter_order_limit",
               "SELECT ?p ?a { ?p v:age ?a FILTER(?a >= 70) } ORDER BY ?a ?p LIMIT 10",
               "SELECT a.s, " + lex("a.s") +
                   ", a.o >> 4 AS age FROM triple AS a WHERE a.p = ?1 AND a.t_ret IS NULL"
                   " AND (a.o & 15) = 5 AND a.o >= ?2 ORDER BY a.o, " +
                   lex("a.s") + " LIMIT 10",
               {i(f.age), i(ObjectId::make(qn_core::Tag::INT, 70).as_i64())}});
  q.push_back({"city_top10",
               "SELECT ?city (COUNT(?p) AS ?n) { ?p v:city ?c . ?c v:name ?city } GROUP BY ?c ?city"
               " ORDER BY DESC(?n) ?city LIMIT 10",
               // City names are short enough to live in their identifiers, whose order is theirs.
               "SELECT n.o, g.n FROM (SELECT c.o AS c, count(*) AS n FROM triple AS c WHERE c.p = ?1"
               " AND c.t_ret IS NULL GROUP BY c.o) AS g JOIN triple AS n ON n.s = g.c AND n.p = ?2"
               " AND n.t_ret IS NULL ORDER BY g.n DESC, n.o LIMIT 10",
               {i(f.city), i(f.name)}});
  q.push_back({"age_range_order",
               "SELECT ?id ?name ?age { ?p v:age ?age FILTER(?age >= 30 && ?age <= 35) ?p v:name ?name ; v:id ?id }"
               " ORDER BY ?name ?id LIMIT 20",
               "SELECT d.o >> 4, " + lex("n.o") + ", a.o >> 4 FROM triple AS a"
               " JOIN triple AS n ON n.s = a.s AND n.p = ?2 AND n.t_ret IS NULL"
               " JOIN triple AS d ON d.s = a.s AND d.p = ?3 AND d.t_ret IS NULL"
               " WHERE a.p = ?1 AND a.t_ret IS NULL AND a.o BETWEEN ?4 AND ?5 AND (a.o & 15) = 5"
               " ORDER BY " + lex("n.o") + ", d.o LIMIT 20",
               {i(f.age), i(f.name), i(f.id), i(ObjectId::make(qn_core::Tag::INT, 30).as_i64()),
                i(ObjectId::make(qn_core::Tag::INT, 35).as_i64())}});
  // The same range with a class test beside it: the test is one probe per row the range keeps.
  q.push_back({"age_range_order_typed",
               "SELECT ?id ?name ?age { ?p a v:Person ; v:age ?age FILTER(?age >= 30 && ?age <= 35)"
               " ?p v:name ?name ; v:id ?id } ORDER BY ?name ?id LIMIT 20",
               "SELECT d.o >> 4, " + lex("n.o") + ", a.o >> 4 FROM triple AS a"
               " JOIN triple AS n ON n.s = a.s AND n.p = ?2 AND n.t_ret IS NULL"
               " JOIN triple AS d ON d.s = a.s AND d.p = ?3 AND d.t_ret IS NULL"
               " WHERE a.p = ?1 AND a.t_ret IS NULL AND a.o BETWEEN ?4 AND ?5 AND (a.o & 15) = 5"
               " AND EXISTS (SELECT 1 FROM triple AS l WHERE l.s = a.s AND l.p = ?6 AND l.o = ?7 AND l.t_ret IS NULL)"
               " ORDER BY " + lex("n.o") + ", d.o LIMIT 20",
               {i(f.age), i(f.name), i(f.id), i(ObjectId::make(qn_core::Tag::INT, 30).as_i64()),
                i(ObjectId::make(qn_core::Tag::INT, 35).as_i64()), i(f.type), i(f.person_class)}});
  q.push_back({"reach_1_to_3",
               "SELECT (COUNT(DISTINCT ?x) AS ?n) { " + who + " v:knows/v:knows?/v:knows? ?x }",
               std::string(bench::kReachCte),
               {i(f.who), i(f.knows)}});
  // The reach from a person found by id to the people with another id, each end a class test.
  auto is_person = [](const std::string& col) {
    return "EXISTS (SELECT 1 FROM triple AS l WHERE l.s = " + col + " AND l.p = ?1 AND l.o = ?2 AND l.t_ret IS NULL)";
  };
  q.push_back({"reach_1_to_3_typed",
               "SELECT (COUNT(DISTINCT ?f) AS ?n) { ?p a v:Person ; v:id " + std::to_string(f.who_index) +
                   " . ?p v:knows/v:knows?/v:knows? ?f . ?f a v:Person ; v:id ?fid FILTER(?fid != " +
                   std::to_string(f.who_index) + ") }",
               "WITH RECURSIVE r(n, d) AS (SELECT i.s, 0 FROM triple AS i WHERE i.p = ?3 AND i.o = ?4"
               " AND i.t_ret IS NULL AND " + is_person("i.s") +
                   " UNION SELECT t.o, r.d + 1 FROM r JOIN triple AS t ON t.s = r.n AND t.p = ?5"
                   " AND t.t_ret IS NULL WHERE r.d < 3)"
                   " SELECT count(DISTINCT n) FROM r WHERE d > 0 AND " + is_person("n") +
                   " AND EXISTS (SELECT 1 FROM triple AS fi WHERE fi.s = n AND fi.p = ?3 AND fi.o <> ?4"
                   " AND fi.t_ret IS NULL)",
               {i(f.type), i(f.person_class), i(f.id), i(bench::int_id(f.who_index)), i(f.knows)}});
  // Joins on a term made per row, which the store's indexes reach from the row that made it: a
  // city's node named by IRI() of its text, and a name made by STRDT (a dictionary term).
  q.push_back({"made_iri_join",
               "SELECT (COUNT(*) AS ?n) { ?p v:livesIn ?c BIND(IRI(STR(?c)) AS ?q) ?q v:name ?city }",
               "SELECT count(*) FROM triple AS l JOIN triple AS n ON n.s = l.o AND n.p = ?2 AND n.t_ret IS NULL"
               " WHERE l.p = ?1 AND l.t_ret IS NULL",
               {i(f.lives_in), i(f.name)}});
  q.push_back({"made_literal_join",
               "PREFIX xsd: <http://www.w3.org/2001/XMLSchema#> SELECT (COUNT(*) AS ?n)"
               " { ?p v:name ?m BIND(STRDT(STR(?m), xsd:string) AS ?k) ?q v:name ?k }",
               "SELECT count(*) FROM triple AS a JOIN triple AS b ON b.o = a.o AND b.p = ?1 AND b.t_ret IS NULL"
               " WHERE a.p = ?1 AND a.t_ret IS NULL",
               {i(f.name)}});
  // A reader of each row's term beside a term the store does not hold, which every reader of
  // the term table then reads beside the stored terms.
  q.push_back({"unheld_term_reader",
               "SELECT (COUNT(*) AS ?n) { ?p v:name ?m FILTER(?m != \"x\"@fr && STRLEN(?m) > 10) }",
               "SELECT count(*) FROM triple AS a JOIN term AS d ON d.id = (a.o >> 4)"
               " WHERE a.p = ?1 AND a.t_ret IS NULL AND length(d.lex) > 10",
               {i(f.name)}});
  // Equality of two stored values, which must tell apart integers that share a double: friends
  // of one age. The hand-written side compares the stored identifiers, as inline integers allow.
  q.push_back({"value_eq_join",
               "SELECT (COUNT(*) AS ?n) { ?p v:knows ?f . ?p v:age ?a . ?f v:age ?b FILTER(?a = ?b) }",
               "SELECT count(*) FROM triple AS k JOIN triple AS a ON a.s = k.s AND a.p = ?2 AND a.t_ret IS NULL"
               " JOIN triple AS b ON b.s = k.o AND b.p = ?2 AND b.t_ret IS NULL"
               " WHERE k.p = ?1 AND k.t_ret IS NULL AND a.o = b.o",
               {i(f.knows), i(f.age)}});
  // A filter by a list of ages, one short and one long enough for the list to travel as an
  // array: both read each stored value once, whatever the number of items. The hand-written
  // side lists the identifiers of the inline integers.
  auto in_list = [&](const char* name, int items, int step) {
    std::string list, marks;
    std::vector<SqlValue> params{i(f.age)};
    for (int k = 0; k < items; ++k) {
      const int age = 18 + k * step;
      list += (k ? ", " : "") + std::to_string(age);
      params.push_back(i(bench::int_id(age)));
      marks += (k ? ", ?" : "?") + std::to_string(k + 2);
    }
    q.push_back({name, "SELECT (COUNT(*) AS ?n) { ?p v:age ?a FILTER(?a IN (" + list + ")) }",
                 "SELECT count(*) FROM triple AS a WHERE a.p = ?1 AND a.t_ret IS NULL AND a.o IN (" + marks + ")",
                 std::move(params)});
  };
  in_list("in_list_20", 20, 3);
  in_list("in_list_65", 65, 1);
  return q;
}

void run_sparql(benchmark::State& state, const Question& q) {
  auto vw = view();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto r = vw.sparql(q.sparql);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    rows = std::get<quarnel::sparql::Select>(*r).solutions.rows.size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = double(rows);
}

void run_compile(benchmark::State& state, const Question& q) {
  qn_sparql::env::Env env = qn_sparql::env::Env::make(qn_ir::view::View::now());
  auto engine = fixture().db->engine();
  for (auto _ : state) {
    auto plan = qn_sparql::prepare(q.sparql, env);
    if (!plan) {
      state.SkipWithError(plan.error().message().c_str());
      return;
    }
    auto prepared = engine->prepare(plan->as_query()->query, {});
    benchmark::DoNotOptimize(prepared);
  }
}

// The lowered query alone: plan, generate SQL, run and decode, without the settings read,
// parsing and lowering that `View::sparql` adds.
void run_execute(benchmark::State& state, const Question& q) {
  auto vw = view();
  auto plan = qn_sparql::prepare(q.sparql, qn_sparql::env::Env::make(qn_ir::view::View::now()));
  if (!plan) {
    state.SkipWithError(plan.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto r = vw.execute_ir(plan->as_query()->query, {});
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->rows.size());
  }
}

void run_sql(benchmark::State& state, const Question& q) {
  Fixture& f = fixture();
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    auto r = f.raw->query(q.sql, Params(q.params), [&](std::span<const SqlValue> row) -> qn_core::Result<void> {
      benchmark::DoNotOptimize(row);
      ++rows;
      return {};
    });
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
  }
  state.counters["rows"] = double(rows);
}

// Prints the SQL that each SPARQL question compiles into and both sides' query plans, so a run
// shows which index each side reads (set QN_BENCH_PLANS).
void print_plans() {
  Fixture& f = fixture();
  auto engine = f.db->engine();
  auto installed = engine->install(*f.raw);
  if (!installed) bench::die("install", installed.error());
  auto env = qn_sparql::env::Env::make(qn_ir::view::View::now());
  for (const auto& q : questions()) {
    auto plan = qn_sparql::prepare(q.sparql, env);
    if (!plan) bench::die(q.name, plan.error());
    auto prepared = engine->prepare(plan->as_query()->query, {});
    if (!prepared) bench::die(q.name, prepared.error());
    auto planned = qn_exec::exec::plan(*engine, *f.raw, *prepared);
    if (!planned) bench::die(q.name, planned.error());
    std::printf("== %s\n  %s\n", q.name, q.sparql.c_str());
    if (const auto* body = std::get_if<qn_exec::exec::Body::Sql>(&planned->body.node)) {
      std::printf("  SQL: %s\n", body->sql.c_str());
      bench::explain(body->sql, body->params);
    }
    std::printf("  hand-written: %s\n", q.sql.c_str());
    bench::explain(q.sql, Params(q.params));
  }
}

// SPARQL has no shortest-path form: the path operation answers it, beside the CTE.
void run_shortest_path(benchmark::State& state) {
  Fixture& f = fixture();
  auto vw = view();
  std::int64_t hops = -1;
  for (auto _ : state) {
    auto rows = vw.path(ObjectId::from_i64(f.who), "v:knows+", qn_ir::PathMode::AnyShortest, 15);
    if (!rows) {
      state.SkipWithError(rows.error().message().c_str());
      return;
    }
    for (const auto& row : *rows)
      if (row.end.as_i64() == f.far) hops = row.hops;
  }
  state.counters["hops"] = double(hops);
}

void run_shortest_sql(benchmark::State& state) {
  Fixture& f = fixture();
  std::int64_t hops = -1;
  for (auto _ : state) {
    auto r = f.raw->query_i64(bench::kShortestCte,
                              Params({SqlValue::integer(f.who), SqlValue::integer(f.far), SqlValue::integer(f.knows)}));
    if (!r || !*r) {
      state.SkipWithError(r ? "no path" : r.error().message().c_str());
      return;
    }
    hops = **r;
  }
  state.counters["hops"] = double(hops);
}

// A series of ASK questions: is the chain's end 1, 2, ... kChain `knows` hops from person 1?
// Only the last is true. The hand-written side asks a recursive CTE that keeps each node once
// per depth.
std::string chain_ask(int steps) {
  std::string path = "v:knows";
  for (int k = 1; k < steps; ++k) path += "/v:knows";
  return "ASK { <" + bench::chain_node(0) + "> " + path + " <" + bench::chain_node(bench::kChain) + "> }";
}

constexpr std::string_view kChainCte =
    "WITH RECURSIVE r(n, d) AS (SELECT ?1, 0 UNION SELECT t.o, r.d + 1 FROM r JOIN triple AS t"
    " ON t.s = r.n AND t.p = ?3 AND t.t_ret IS NULL WHERE r.d < ?4)"
    " SELECT 1 FROM r WHERE n = ?2 AND d = ?4 LIMIT 1";

void run_ask_series_sparql(benchmark::State& state) {
  auto vw = view();
  int trues = 0;
  for (auto _ : state) {
    trues = 0;
    for (int k = 1; k <= bench::kChain; ++k) {
      auto r = vw.sparql(chain_ask(k));
      if (!r) {
        state.SkipWithError(r.error().message().c_str());
        return;
      }
      trues += std::get<quarnel::sparql::Ask>(*r).value ? 1 : 0;
    }
  }
  state.counters["true"] = trues;
}

void run_ask_series_sql(benchmark::State& state) {
  Fixture& f = fixture();
  const std::int64_t from = bench::lookup(*f.raw, qn_core::Value::iri(bench::chain_node(0)));
  const std::int64_t to = bench::lookup(*f.raw, qn_core::Value::iri(bench::chain_node(bench::kChain)));
  int trues = 0;
  for (auto _ : state) {
    trues = 0;
    for (int k = 1; k <= bench::kChain; ++k) {
      auto r = f.raw->query_i64(kChainCte, Params({SqlValue::integer(from), SqlValue::integer(to),
                                                   SqlValue::integer(f.knows), SqlValue::integer(k)}));
      if (!r) {
        state.SkipWithError(r.error().message().c_str());
        return;
      }
      trues += *r ? 1 : 0;
    }
  }
  state.counters["true"] = trues;
}

void register_all() {
  for (const auto& q : questions()) {
    benchmark::RegisterBenchmark((std::string(q.name) + "/sparql").c_str(), run_sparql, q)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string(q.name) + "/sparql_compile").c_str(), run_compile, q)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string(q.name) + "/sparql_execute").c_str(), run_execute, q)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string(q.name) + "/sql").c_str(), run_sql, q)->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("ask_chain_series/sparql", run_ask_series_sparql)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ask_chain_series/sql", run_ask_series_sql)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("shortest_path/path_operation", run_shortest_path)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("shortest_path/sql", run_shortest_sql)->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (std::getenv("QN_BENCH_PLANS")) print_plans();
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
