// SPARQL through the facade beside hand-written SQL on the same file.
//
// The data: a social graph of 10,000 people, each with a name, an age and a city, and about
// 200,000 `knows` statements drawn with a skewed (Zipf-like) distribution, so a few people know
// many. Each question is asked through `View::sparql` (parse, lower, plan, generate SQL, run,
// decode) and as the SQL a person would write against the statement table, with the constant
// terms looked up first and the answer's terms decoded through the term table. Both sides read
// the same file on a warm cache. For the SPARQL side the compile step alone (parse, lower,
// prepare) is measured too, so the run shows where the time goes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "qn-core/storage/open.h"
#include "qn-core/storage/schema.h"
#include "qn-core/term.h"
#include "qn-exec/exec.h"
#include "qn-sparql/lib.h"
#include "qn-sqlite/lib.h"
#include "quarnel/db.h"
#include "quarnel/sparql.h"
#include "quarnel/view.h"

namespace {

using qn_core::ObjectId;
using qn_core::Params;
using qn_core::SqlValue;
using qn_core::Value;

constexpr int kPeople = 10000;
constexpr int kKnows = 200000;
constexpr int kCities = 100;
constexpr std::string_view kV = "urn:quarnel:v:";

std::string v(std::string_view name) { return std::string(kV) + std::string(name); }
std::string person(int i) { return v("p" + std::to_string(i)); }

void die(const std::string& what, const qn_core::Error& e) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), e.message().c_str());
  std::exit(1);
}

struct Fixture {
  std::shared_ptr<quarnel::db::Db> db;
  std::unique_ptr<qn_core::Executor> raw;  // the same file, for the hand-written SQL
  std::int64_t knows = 0, name = 0, age = 0, city = 0;
  std::int64_t who = 0;  // a person of middling degree
  int who_index = 0;
  std::int64_t far = 0;  // some person a few hops from `who`
};

std::vector<std::pair<int, int>> make_knows() {
  std::mt19937_64 rng(7);
  std::vector<double> w(kPeople);
  for (int k = 0; k < kPeople; ++k) w[k] = 1.0 / std::pow(k + 1, 0.8);
  std::discrete_distribution<int> skew(w.begin(), w.end());
  std::uniform_int_distribution<int> uniform(0, kPeople - 1);
  std::vector<std::pair<int, int>> out;
  out.reserve(kKnows);
  for (int i = 0; i < kKnows; ++i) {
    int s = uniform(rng);
    int o = i % 2 ? skew(rng) : uniform(rng);
    if (s != o) out.emplace_back(s, o);
  }
  return out;
}

std::int64_t lookup(qn_core::Executor& e, const std::string& iri) {
  auto id = qn_core::TermReader::encode(e, Value::iri(iri));
  if (!id || !*id) {
    std::fprintf(stderr, "missing term %s\n", iri.c_str());
    std::exit(1);
  }
  return (*id)->as_i64();
}

void load(quarnel::db::Db& db) {
  auto edges = make_knows();
  auto r = db.transact(1000000, false, [&](qn_core::engine::Tx& tx) -> qn_core::Result<void> {
    Value name = Value::iri(v("name")), age = Value::iri(v("age")), city = Value::iri(v("city")),
          knows = Value::iri(v("knows"));
    for (int i = 0; i < kPeople; ++i) {
      Value p = Value::iri(person(i));
      Value n = Value::str("Person " + std::to_string(i));
      Value a = Value::integer(18 + (i * 7919) % 60);
      Value c = Value::iri(v("city" + std::to_string(i % kCities)));
      for (auto [pred, obj] : {std::pair{&name, &n}, std::pair{&age, &a}, std::pair{&city, &c}}) {
        auto w = tx.create(p, *pred, *obj);
        if (!w) return std::unexpected(std::move(w).error());
      }
    }
    for (auto [s, o] : edges) {
      Value a = Value::iri(person(s)), b = Value::iri(person(o));
      auto w = tx.assert_with(a, knows, b);
      if (!w) return std::unexpected(std::move(w).error());
    }
    return {};
  });
  if (!r) die("load", r.error());
  auto ok = db.optimize();
  if (!ok) die("optimize", ok.error());
}

Fixture& fixture() {
  static Fixture f = [] {
    Fixture fx;
    const std::string path = (std::filesystem::temp_directory_path() / "qn-sparql-bench-v1.qdb").string();
    bool fresh = std::getenv("QN_BENCH_FRESH") || !std::filesystem::exists(path);
    if (fresh)
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    auto db = quarnel::db::Db::open(path, quarnel::db::OpenOptions{});
    if (!db) die("open", db.error());
    fx.db = std::move(*db);
    if (fresh) load(*fx.db);
    static qn_sqlite::SqliteHost host;
    auto raw =
        qn_core::storage::open_with(host, path, std::chrono::milliseconds(5000), {}, qn_core::storage::kFormatVersion);
    if (!raw) die("open raw", raw.error());
    fx.raw = std::move(*raw);
    fx.knows = lookup(*fx.raw, v("knows"));
    fx.name = lookup(*fx.raw, v("name"));
    fx.age = lookup(*fx.raw, v("age"));
    fx.city = lookup(*fx.raw, v("city"));
    // A person who knows between 15 and 25 people.
    for (int i = 0; i < kPeople; ++i) {
      std::int64_t id = lookup(*fx.raw, person(i));
      auto n = fx.raw->query_i64("SELECT count(*) FROM triple WHERE s = ?1 AND p = ?2 AND t_ret IS NULL",
                                 Params({SqlValue::integer(id), SqlValue::integer(fx.knows)}));
      if (n && *n && **n >= 15 && **n <= 25) {
        fx.who = id;
        fx.who_index = i;
        break;
      }
    }
    fx.far = lookup(*fx.raw, person((fx.who_index + kPeople / 2) % kPeople));
    return fx;
  }();
  return f;
}

quarnel::view::View view() {
  return quarnel::view::View{qn_core::view::TimeView::now(), quarnel::view::Committed{fixture().db}};
}

struct Question {
  const char* name;
  std::string sparql;
  std::string sql;
  std::vector<SqlValue> params;
};

// The term of an identifier as the hand-written SQL decodes it: its lexical form from the term
// table for dictionary terms, the identifier itself for inline ones.
constexpr std::string_view kLex =
    "(SELECT lex FROM term WHERE id = (%s >> 4) AND (%s & 15) IN (0, 10, 11, 12, 13, 14))";

std::string lex(const std::string& col) {
  char buf[256];
  std::snprintf(buf, sizeof buf, kLex.data(), col.c_str(), col.c_str());
  return buf;
}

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
  q.push_back({"reach_1_to_3",
               "SELECT (COUNT(DISTINCT ?x) AS ?n) { " + who + " v:knows/v:knows?/v:knows? ?x }",
               "WITH RECURSIVE r(n, d) AS (SELECT ?1, 0 UNION SELECT t.o, r.d + 1 FROM r JOIN triple AS t"
               " ON t.s = r.n AND t.p = ?2 AND t.t_ret IS NULL WHERE r.d < 3)"
               " SELECT count(DISTINCT n) FROM r WHERE d > 0",
               {i(f.who), i(f.knows)}});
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
  if (!installed) die("install", installed.error());
  auto explain = [&](const std::string& sql, const Params& params) {
    auto r =
        f.raw->query("EXPLAIN QUERY PLAN " + sql, params, [](std::span<const SqlValue> row) -> qn_core::Result<void> {
          if (row.size() >= 4 && row[3].as_text()) std::printf("    %s\n", std::string(*row[3].as_text()).c_str());
          return {};
        });
    if (!r) std::printf("    (explain failed: %s)\n", r.error().message().c_str());
  };
  auto env = qn_sparql::env::Env::make(qn_ir::view::View::now());
  for (const auto& q : questions()) {
    auto plan = qn_sparql::prepare(q.sparql, env);
    if (!plan) die(q.name, plan.error());
    auto prepared = engine->prepare(plan->as_query()->query, {});
    if (!prepared) die(q.name, prepared.error());
    auto planned = qn_exec::exec::plan(*engine, *f.raw, *prepared);
    if (!planned) die(q.name, planned.error());
    std::printf("== %s\n  %s\n", q.name, q.sparql.c_str());
    if (const auto* body = std::get_if<qn_exec::exec::Body::Sql>(&planned->body.node)) {
      std::printf("  SQL: %s\n", body->sql.c_str());
      explain(body->sql, body->params);
    }
    std::printf("  hand-written: %s\n", q.sql.c_str());
    explain(q.sql, Params(q.params));
  }
}

// SPARQL has no shortest-path form: the path operation answers it, beside the CTE that stops
// at the first row for the end node (rows leave its queue in order of depth).
constexpr std::string_view kShortestCte =
    "WITH RECURSIVE r(n, d) AS (SELECT ?1, 0 UNION SELECT t.o, r.d + 1 FROM r JOIN triple AS t"
    " ON t.s = r.n AND t.p = ?3 AND t.t_ret IS NULL WHERE r.d < 15 ORDER BY 2)"
    " SELECT d FROM r WHERE n = ?2 LIMIT 1";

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
    auto r = f.raw->query_i64(kShortestCte,
                              Params({SqlValue::integer(f.who), SqlValue::integer(f.far), SqlValue::integer(f.knows)}));
    if (!r || !*r) {
      state.SkipWithError(r ? "no path" : r.error().message().c_str());
      return;
    }
    hops = **r;
  }
  state.counters["hops"] = double(hops);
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
