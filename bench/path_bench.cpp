// Native path search against a recursive CTE on the same file.
//
// The graph: 10,000 nodes and about 200,000 edges of one predicate, sources and targets drawn
// with a skewed (Zipf-like) distribution, so a few hubs hold most edges; plus a short chain so
// that one pair of nodes lies exactly 5 hops apart. Each question is asked once through
// qn_path and once as the recursive CTE a person would write for it, on the same connection;
// every benchmark repeats its query, so both sides run with warm caches. The query plans are
// printed first: both sides read the covering index live_spo.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "qn-core/storage/open.h"
#include "qn-core/storage/schema.h"
#include "qn-core/term.h"
#include "qn-exec/path/fetch.h"
#include "qn-exec/path/vtab.h"
#include "qn-exec/scan.h"
#include "qn-sqlite/lib.h"

namespace {

using qn_core::ObjectId;
using qn_core::Params;
using qn_core::SqlValue;
using qn_core::Tag;

constexpr int kNodes = 10000;
constexpr int kEdges = 200000;
constexpr std::string_view kPred = "urn:bench:link";

struct Fixture {
  std::unique_ptr<qn_core::Executor> db;
  std::shared_ptr<qn_exec::path::engine::PathEngine> engine;
  std::int64_t pred = 0;
  std::int64_t reach_start = 0;
  std::int64_t from = 0;
  std::int64_t to = 0;  // exactly 5 hops from `from`
};

std::int64_t node(int n) { return ObjectId::make(Tag::NODE, static_cast<std::uint64_t>(n) + 1).as_i64(); }

void check(const qn_core::Result<void>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().message().c_str());
    std::exit(1);
  }
}

// The graph as a list of (subject, object) edges in insertion order, with the chosen nodes.
// Drawn from a fixed seed, so the file on disk can be reused between runs.
struct Graph {
  std::vector<std::pair<int, int>> edges;
  int start = 0;
};

Graph make_graph() {
  Graph g;
  // Zipf-like ranks: node k drawn with weight 1 / (k + 1)^0.8, over a shuffled numbering.
  std::mt19937_64 rng(42);
  std::vector<double> w8(kNodes);
  for (int k = 0; k < kNodes; ++k) w8[k] = 1.0 / std::pow(k + 1, 0.8);
  std::discrete_distribution<int> skew(w8.begin(), w8.end());
  std::vector<int> perm(kNodes);
  for (int k = 0; k < kNodes; ++k) perm[k] = k;
  std::shuffle(perm.begin(), perm.end(), rng);
  std::uniform_int_distribution<int> uniform(0, kNodes - 1);

  const int chain = 4;  // nodes kNodes - 4 .. kNodes - 1 form the tail
  const int body = kNodes - chain;
  std::vector<std::vector<int>> out(kNodes);
  auto insert = [&](int s, int o) {
    g.edges.emplace_back(s, o);
    out[s].push_back(o);
  };
  for (int i = 0; i < kEdges; ++i) {
    int s = perm[skew(rng)] % body;
    int o = (i % 2 ? perm[skew(rng)] : uniform(rng)) % body;
    insert(s, o);
  }
  // Start searches from a node of middling degree.
  for (int k = 0; k < body; ++k)
    if (out[k].size() >= 8 && out[k].size() <= 12) {
      g.start = k;
      break;
    }
  // The tail: from a neighbour of `start` through four fresh nodes, so the last is 5 hops away.
  int prev = out[g.start].front();
  for (int c = 0; c < chain; ++c) {
    insert(prev, body + c);
    prev = body + c;
  }
  for (int c = 0; c < chain; ++c) insert(body + c, uniform(rng) % body);  // tails lead back in
  return g;
}

std::unique_ptr<qn_core::Executor> open_file(const std::string& path) {
  static qn_sqlite::SqliteHost host;
  auto w = qn_core::storage::open_with(host, path, std::chrono::milliseconds(5000), {},
                                       qn_core::storage::kFormatVersion);
  if (!w) {
    std::fprintf(stderr, "open: %s\n", w.error().message().c_str());
    std::exit(1);
  }
  return std::move(*w);
}

// The file is written once and reused while it holds the same graph (set QN_BENCH_FRESH to
// rebuild it), so a profile of the searches need not sit through the generation.
Fixture& fixture() {
  static Fixture f = [] {
    Fixture fx;
    const Graph g = make_graph();
    const std::string path = (std::filesystem::temp_directory_path() / "qn-path-bench-v1.qdb").string();
    bool reuse = !std::getenv("QN_BENCH_FRESH") && std::filesystem::exists(path);
    if (reuse) {
      fx.db = open_file(path);
      auto n = fx.db->query_i64("SELECT count(*) FROM triple", {});
      reuse = n && *n && **n == static_cast<std::int64_t>(g.edges.size());
      if (!reuse) fx.db.reset();
    }
    if (!reuse) {
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
      fx.db = open_file(path);
      check(fx.db->begin_immediate(), "begin");
      check(fx.db->execute_batch("INSERT INTO tx VALUES (1, 1000)"), "tx");
      qn_core::TermDict dict(16);
      dict.begin(1);
      auto p = dict.intern(*fx.db, qn_core::Value::iri(kPred));
      if (!p) std::exit(1);
      std::int64_t eid = 0;
      for (auto [s, o] : g.edges) {
        Params params(std::vector<SqlValue>{SqlValue::integer(ObjectId::make(Tag::STMT, ++eid).as_i64()),
                                            SqlValue::integer(node(s)), SqlValue::integer(p->as_i64()),
                                            SqlValue::integer(node(o))});
        auto r = fx.db->execute("INSERT INTO triple(eid, s, p, o, t_add) VALUES (?1, ?2, ?3, ?4, 1)", params);
        if (!r) std::exit(1);
      }
      check(fx.db->commit(), "commit");
      check(fx.db->execute_batch("ANALYZE"), "analyze");
    }
    auto p = qn_core::TermReader::encode(*fx.db, qn_core::Value::iri(kPred));
    if (!p || !*p) {
      std::fprintf(stderr, "the benchmark file lacks its predicate\n");
      std::exit(1);
    }
    fx.pred = (*p)->as_i64();
    fx.reach_start = node(g.start);
    fx.from = node(g.start);
    fx.to = node(kNodes - 1);

    fx.engine = std::make_shared<qn_exec::path::engine::PathEngine>(1000000, 256, 15);
    check(qn_exec::path::vtab::PathOperator(fx.engine).register_table(*fx.db->registry()), "register");
    return fx;
  }();
  return f;
}

std::int64_t scalar(std::string_view sql, std::vector<SqlValue> params, benchmark::State& state) {
  auto r = fixture().db->query_i64(sql, Params(std::move(params)));
  if (!r || !*r) {
    state.SkipWithError(r ? "no row" : r.error().message().c_str());
    return -1;
  }
  return **r;
}

// Distinct nodes reachable in 1 to 3 hops.
constexpr std::string_view kReachNative =
    "SELECT count(*) FROM qn_path(?1, '<urn:bench:link>+', 'REACH', 3, NULL)";
constexpr std::string_view kReachCte =
    "WITH RECURSIVE r(n, d) AS (SELECT ?1, 0 UNION "
    "SELECT t.o, r.d + 1 FROM r JOIN triple AS t ON t.s = r.n AND t.p = ?2 AND t.t_ret IS NULL WHERE r.d < 3) "
    "SELECT count(DISTINCT n) FROM r WHERE d > 0";

// The length of a shortest path. The search stops at the level that reaches the end node;
// so does the CTE written with care: rows leave its queue in order of depth (ORDER BY on the
// recursive part) and the outer LIMIT stops the recursion at the first row for the end node.
// The naive form, the minimum over every depth up to the default hop bound (15), runs on
// after the answer is known; it is measured too, for reference, not as the yardstick.
constexpr std::string_view kShortestNative =
    "SELECT x.hops FROM qn_path(?1, '<urn:bench:link>+', 'ANY_SHORTEST', NULL, NULL) AS x WHERE x.\"end\" = ?2";
constexpr std::string_view kShortestCte =
    "WITH RECURSIVE r(n, d) AS (SELECT ?1, 0 UNION "
    "SELECT t.o, r.d + 1 FROM r JOIN triple AS t ON t.s = r.n AND t.p = ?3 AND t.t_ret IS NULL WHERE r.d < 15 "
    "ORDER BY 2) "
    "SELECT d FROM r WHERE n = ?2 LIMIT 1";
constexpr std::string_view kShortestCteFullDepth =
    "WITH RECURSIVE r(n, d) AS (SELECT ?1, 0 UNION "
    "SELECT t.o, r.d + 1 FROM r JOIN triple AS t ON t.s = r.n AND t.p = ?3 AND t.t_ret IS NULL WHERE r.d < 15) "
    "SELECT min(d) FROM r WHERE n = ?2";

// Prints the query plans once, so a run shows which index each side uses.
void print_plans() {
  Fixture& f = fixture();
  auto show = [&](std::string_view name, std::string_view sql, std::vector<SqlValue> params) {
    std::fprintf(stderr, "plan of %.*s:\n", static_cast<int>(name.size()), name.data());
    auto r = f.db->query(std::string("EXPLAIN QUERY PLAN ") + std::string(sql), Params(std::move(params)),
                         [](qn_core::exec::Row row) -> qn_core::Result<void> {
                           if (row.size() >= 4 && row[3].as_text())
                             std::fprintf(stderr, "  %s\n", row[3].as_text()->c_str());
                           return {};
                         });
    if (!r) std::fprintf(stderr, "  %s\n", r.error().message().c_str());
  };
  qn_exec::path::fetch::Fetcher fetcher(*f.db, qn_exec::scan::ResolvedView::now(), 256);
  const auto& built = fetcher.build(2);  // one predicate, forward
  std::vector<SqlValue> fetch_params = built.params;
  fetch_params[0] = SqlValue::int_array({f.from});
  fetch_params[1] = SqlValue::integer(f.pred);
  show("the search's edge fetch", built.sql, fetch_params);
  show("the reach CTE", kReachCte, {SqlValue::integer(f.reach_start), SqlValue::integer(f.pred)});
  show("the shortest-path CTE", kShortestCte,
       {SqlValue::integer(f.from), SqlValue::integer(f.to), SqlValue::integer(f.pred)});
}

void BM_Reach3_Native(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) state.counters["rows"] = static_cast<double>(scalar(kReachNative, {SqlValue::integer(f.reach_start)}, state));
}
void BM_Reach3_Cte(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    state.counters["rows"] = static_cast<double>(
        scalar(kReachCte, {SqlValue::integer(f.reach_start), SqlValue::integer(f.pred)}, state));
}
void BM_Shortest5_Native(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    state.counters["hops"] =
        static_cast<double>(scalar(kShortestNative, {SqlValue::integer(f.from), SqlValue::integer(f.to)}, state));
}
void BM_Shortest5_Cte(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    state.counters["hops"] = static_cast<double>(scalar(
        kShortestCte, {SqlValue::integer(f.from), SqlValue::integer(f.to), SqlValue::integer(f.pred)}, state));
}

void BM_Shortest5_CteFullDepth(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    state.counters["hops"] = static_cast<double>(scalar(
        kShortestCteFullDepth, {SqlValue::integer(f.from), SqlValue::integer(f.to), SqlValue::integer(f.pred)}, state));
}

BENCHMARK(BM_Reach3_Native)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reach3_Cte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shortest5_Native)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shortest5_Cte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shortest5_CteFullDepth)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  print_plans();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
