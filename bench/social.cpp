/*
 * Builds the social-graph fixture the query benchmarks share and the helpers for the hand-written
 * SQL. On first use, fixture() opens the facade database and loads it through load() if the file
 * is new or QN_BENCH_FRESH is set. It then opens a second raw connection to the same file and
 * resolves each vocabulary term to its stored identifier. It also picks the person the questions
 * start from. The fixture lives in a function-local static, so loading and opening happen once per
 * process, and later calls share the same connections.
 */
#include "bench/social.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "qn-core/storage/open.h"
#include "qn-core/storage/schema.h"
#include "qn-core/term.h"
#include "qn-core/vocab.h"
#include "qn-sqlite/lib.h"

namespace bench {
namespace {

using qn_core::Params;
using qn_core::SqlValue;
using qn_core::Value;

// Seed 7 makes every run draw the same edges. Each subject is uniform. Odd-numbered draws pick the
// object with weight 1/(k+1)^0.8, so low-numbered people collect many incoming edges: person 0
// weighs 1, person 99 about 0.025.
std::vector<std::pair<int, int>> make_knows() {
  std::mt19937_64 rng(7);
  const int n = people();
  std::vector<double> w(n);
  for (int k = 0; k < n; ++k) w[k] = 1.0 / std::pow(k + 1, 0.8);
  std::discrete_distribution<int> skew(w.begin(), w.end());
  std::uniform_int_distribution<int> uniform(0, n - 1);
  std::vector<std::pair<int, int>> out;
  out.reserve(knows_count());
  for (int i = 0; i < knows_count(); ++i) {
    int s = uniform(rng);
    int o = i % 2 ? skew(rng) : uniform(rng);
    // Draws whose object equals the subject are dropped, so `out` can hold fewer than
    // knows_count() pairs.
    if (s != o) out.emplace_back(s, o);
  }
  return out;
}

void load(quarnel::db::Db& db) {
  auto edges = make_knows();
  // Every write happens in this one transaction. The first failing write returns its error, which
  // ends the process through die below.
  auto r = db.transact(1000000, false, [&](qn_core::engine::Tx& tx) -> qn_core::Result<void> {
    Value name = Value::iri(v("name")), age = Value::iri(v("age")), city_p = Value::iri(v("city")),
          knows = Value::iri(v("knows")), type = Value::iri(qn_core::vocab::kRdfType),
          person_class = Value::iri(v("Person")), id = Value::iri(v("id")), lives_in = Value::iri(v("livesIn")),
          city_class = Value::iri(v("City"));
    for (int i = 0; i < people(); ++i) {
      Value p = Value::iri(person(i));
      Value n = Value::str(person_name(i));
      Value k = Value::integer(i);
      // Spreads ages over 18 to 77. For i = 1, 7919 % 60 = 59 gives age 77; for i = 2, 15838 % 60
      // = 58 gives 76.
      Value a = Value::integer(18 + (i * 7919) % 60);
      // People are dealt to cities round-robin: person 250 lives in city 50.
      Value c = Value::iri(city(i % kCities));
      // The city node goes in under both `city` and `livesIn`, so queries on either predicate see
      // the same objects.
      for (auto [pred, obj] : {std::pair{&type, &person_class}, std::pair{&name, &n}, std::pair{&id, &k},
                               std::pair{&age, &a}, std::pair{&city_p, &c}, std::pair{&lives_in, &c}}) {
        auto w = tx.create(p, *pred, *obj);
        if (!w) return std::unexpected(std::move(w).error());
      }
    }
    for (int i = 0; i < kCities; ++i) {
      Value c = Value::iri(city(i));
      Value n = Value::str(city_name(i));
      Value k = Value::integer(i);
      for (auto [pred, obj] : {std::pair{&type, &city_class}, std::pair{&name, &n}, std::pair{&id, &k}}) {
        auto w = tx.create(c, *pred, *obj);
        if (!w) return std::unexpected(std::move(w).error());
      }
    }
    // A chain of seven `knows` from person 1 to an end that nothing else reaches.
    for (int i = 0; i < kChain; ++i) {
      Value a = Value::iri(chain_node(i)), b = Value::iri(chain_node(i + 1));
      // Links chain_node(i) to chain_node(i + 1) for i = 0 to 6. Node 0 is person 1, so the chain
      // hangs off a loaded person.
      auto w = tx.assert_with(a, knows, b);
      if (!w) return std::unexpected(std::move(w).error());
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

}  // namespace

std::string v(std::string_view name) { return std::string(kV) + std::string(name); }
std::string person(int i) { return v("p" + std::to_string(i)); }
std::string person_name(int i) { return "Person " + std::to_string(i); }
// Index 0 maps to person 1 instead of a chain IRI; indexes 1 to kChain get their own nodes.
std::string chain_node(int i) { return i ? v("chain" + std::to_string(i)) : person(1); }
std::string city(int i) { return v("city" + std::to_string(i)); }
std::string city_name(int i) { return "City " + std::to_string(i); }
std::int64_t int_id(std::int64_t n) {
  // Gives the identifier an inline integer carries, the form the hand-written SQL compares against
  // stored objects.
  return qn_core::ObjectId::make(qn_core::Tag::INT, static_cast<std::uint64_t>(n)).as_i64();
}

int people() {
  // Read once and cached. An unset, non-numeric, zero or negative value falls back to 10,000.
  static const int n = [] {
    const char* env = std::getenv("QN_BENCH_PEOPLE");
    int x = env ? std::atoi(env) : 0;
    return x > 0 ? x : 10000;
  }();
  return n;
}

void die(const std::string& what, const qn_core::Error& e) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), e.message().c_str());
  std::exit(1);
}

std::int64_t lookup(qn_core::Executor& e, const Value& term) {
  auto id = qn_core::TermReader::encode(e, term);
  if (!id || !*id) {
    std::fprintf(stderr, "missing term %s\n", term.lexical().c_str());
    std::exit(1);
  }
  return (*id)->as_i64();
}

Fixture& fixture() {
  static Fixture f = [] {
    Fixture fx;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qn-social-bench-v4-" + std::to_string(people()) + ".qdb")).string();
    // QN_BENCH_FRESH counts as set even when it is empty. The file and its -wal and -shm
    // companions are removed together, so no leftover journal is replayed onto the new load.
    bool fresh = std::getenv("QN_BENCH_FRESH") || !std::filesystem::exists(path);
    if (fresh)
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    auto db = quarnel::db::Db::open(path, quarnel::db::OpenOptions{});
    if (!db) die("open", db.error());
    fx.db = std::move(*db);
    if (fresh) load(*fx.db);
    // Static, so the host outlives the executor kept in the static fixture.
    static qn_sqlite::SqliteHost host;
    auto raw =
        qn_core::storage::open_with(host, path, std::chrono::milliseconds(5000), {}, qn_core::storage::kFormatVersion);
    if (!raw) die("open raw", raw.error());
    fx.raw = std::move(*raw);
    auto iri = [&](const std::string& text) { return lookup(*fx.raw, Value::iri(text)); };
    fx.knows = iri(v("knows"));
    fx.name = iri(v("name"));
    fx.age = iri(v("age"));
    fx.city = iri(v("city"));
    fx.type = iri(std::string(qn_core::vocab::kRdfType));
    fx.person_class = iri(v("Person"));
    fx.id = iri(v("id"));
    fx.lives_in = iri(v("livesIn"));
    fx.city_class = iri(v("City"));
    // A person who knows between 15 and 25 people.
    for (int i = 0; i < people(); ++i) {
      std::int64_t id = iri(person(i));
      auto n = fx.raw->query_i64("SELECT count(*) FROM triple WHERE s = ?1 AND p = ?2 AND t_ret IS NULL",
                                 Params({SqlValue::integer(id), SqlValue::integer(fx.knows)}));
      if (n && *n && **n >= 15 && **n <= 25) {
        fx.who = id;
        fx.who_index = i;
        break;
      }
    }
    // Half-way round the index range: who_index 3 with 10,000 people gives far_index 5003.
    fx.far_index = (fx.who_index + people() / 2) % people();
    fx.far = iri(person(fx.far_index));
    return fx;
  }();
  return f;
}

quarnel::view::View view() {
  return quarnel::view::View{qn_core::view::TimeView::now(), quarnel::view::Committed{fixture().db}};
}

std::string lex(const std::string& col) {
  // Splits an identifier into the term id (bits above 4) and a tag (low 4 bits). Only the listed
  // tags are looked up in the term table; any other tag yields NULL.
  return "(SELECT lex FROM term WHERE id = (" + col + " >> 4) AND (" + col + " & 15) IN (0, 10, 11, 12, 13, 14))";
}

void explain(const std::string& sql, const Params& params) {
  auto r = fixture().raw->query("EXPLAIN QUERY PLAN " + sql, params,
                                [](std::span<const SqlValue> row) -> qn_core::Result<void> {
                                  // Column 3 of an EXPLAIN QUERY PLAN row holds the plan step's
                                  // text.
                                  if (row.size() >= 4 && row[3].as_text())
                                    std::printf("    %s\n", std::string(*row[3].as_text()).c_str());
                                  return {};
                                });
  if (!r) std::printf("    (explain failed: %s)\n", r.error().message().c_str());
}

std::size_t run_sql(const std::string& sql, const std::vector<SqlValue>& params) {
  std::size_t rows = 0;
  auto r = fixture().raw->query(sql, Params(params), [&](std::span<const SqlValue>) -> qn_core::Result<void> {
    ++rows;
    return {};
  });
  if (!r) die(sql, r.error());
  return rows;
}

// ORDER BY 2 makes the recursion queue leave in order of depth, so the first row reaching ?2 has
// the least depth. UNION drops repeated (node, depth) pairs, and depth stops at 15.
const std::string_view kShortestCte =
    "WITH RECURSIVE r(n, d) AS (SELECT ?1, 0 UNION SELECT t.o, r.d + 1 FROM r JOIN triple AS t"
    " ON t.s = r.n AND t.p = ?3 AND t.t_ret IS NULL WHERE r.d < 15 ORDER BY 2)"
    " SELECT d FROM r WHERE n = ?2 LIMIT 1";

// Distinct nodes at depth 1 to 3. The start node counts only when a cycle leads back to it.
const std::string_view kReachCte =
    "WITH RECURSIVE r(n, d) AS (SELECT ?1, 0 UNION SELECT t.o, r.d + 1 FROM r JOIN triple AS t"
    " ON t.s = r.n AND t.p = ?2 AND t.t_ret IS NULL WHERE r.d < 3)"
    " SELECT count(DISTINCT n) FROM r WHERE d > 0";

}  // namespace bench
