#pragma once

// The social graph the query benchmarks share, on one file per size reused between runs:
// 10,000 people (QN_BENCH_PEOPLE sets another number), each a `Person` with a name, an id, an
// age, a city and a `livesIn` relationship to it, each of the 100 cities a `City` with a name
// and an id, and twenty `knows` statements per person drawn with a skewed (Zipf-like)
// distribution, so a few people know many. Beside the facade it holds
// a raw connection to the same file for the hand-written SQL, and the helpers both sides use:
// term lookups, the term decoding of the hand-written SQL, query plans and a median timer.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qn-core/exec.h"
#include "quarnel/db.h"
#include "quarnel/view.h"

namespace bench {

// The number of people: QN_BENCH_PEOPLE, else 10,000.
int people();
inline int knows_count() { return 20 * people(); }
inline constexpr int kCities = 100;
inline constexpr std::string_view kV = "urn:quarnel:v:";

std::string v(std::string_view name);
std::string person(int i);
// The city node `i` (0 to 99).
std::string city(int i);
// The name person `i` carries: "Person " and the number.
std::string person_name(int i);
// A chain of `knows` statements: node 0 is person 1, nodes 1 to kChain are no persons, and
// only the chain reaches its end, kChain hops from person 1.
inline constexpr int kChain = 7;
std::string chain_node(int i);
// The name city `i` carries: "City " and the number (inline in the identifier).
std::string city_name(int i);
[[noreturn]] void die(const std::string& what, const qn_core::Error& e);

struct Fixture {
  std::shared_ptr<quarnel::db::Db> db;
  std::unique_ptr<qn_core::Executor> raw;  // the same file, for the hand-written SQL
  std::int64_t knows = 0, name = 0, age = 0, city = 0, type = 0, person_class = 0, id = 0;
  std::int64_t lives_in = 0, city_class = 0;
  std::int64_t who = 0;  // a person of middling degree
  int who_index = 0;
  std::int64_t far = 0;  // some person a few hops from `who`
  int far_index = 0;
};

// The data set, loaded into a file under the temporary directory on first use (or always with
// QN_BENCH_FRESH set) and opened once per process.
Fixture& fixture();
// A view of the current state over the fixture's database.
quarnel::view::View view();
// The identifier of a stored term; exits when it is missing.
std::int64_t lookup(qn_core::Executor& e, const qn_core::Value& term);

// The term of an identifier column as the hand-written SQL decodes it: its lexical form from
// the term table for dictionary terms, the identifier itself for inline ones.
std::string lex(const std::string& col);

// Prints SQLite's plan for `sql` on the raw connection, indented.
void explain(const std::string& sql, const qn_core::Params& params);

// Runs `sql` and counts its rows.
std::size_t run_sql(const std::string& sql, const std::vector<qn_core::SqlValue>& params);

// The hops of a shortest `knows` path from ?1 to ?2 (?3 the `knows` identifier): a recursive
// CTE that stops at the first row for the end node, as rows leave its queue in order of depth.
extern const std::string_view kShortestCte;
// How many distinct people ?1 reaches in 1 to 3 `knows` hops (?2 the `knows` identifier).
extern const std::string_view kReachCte;

// The identifier of the integer `n` as stored inline in the statement table.
std::int64_t int_id(std::int64_t n);

// The median wall time of `fn` in microseconds over warm runs: two runs first, then runs until
// about `budget_ms` have passed (at least 5, at most 2,000).
template <class Fn>
double median_us(Fn&& fn, double budget_ms = 400) {
  using Clock = std::chrono::steady_clock;
  fn();
  fn();
  std::vector<double> times;
  const auto start = Clock::now();
  while (times.size() < 5 ||
         (times.size() < 2000 && std::chrono::duration<double, std::milli>(Clock::now() - start).count() < budget_ms)) {
    const auto t0 = Clock::now();
    fn();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
  return times[times.size() / 2];
}

}  // namespace bench
