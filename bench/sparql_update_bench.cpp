// SPARQL updates against the same writes made directly in a store transaction (the path of the
// `transact` operation), each on a fresh file, median of several runs:
//
//   insert-data   one INSERT DATA of 100,000 triples (text parsed, planned and run) against
//                 100,000 assertions of the same triples in one transaction
//   modify        DELETE { ?s p ?o } INSERT { ?s q ?o } WHERE { ?s p ?o } over 10,000
//                 statements against retracting the 10,000 and asserting their replacements
//
// Prints the milliseconds of each side and the ratio.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qn-sparql/lib.h"
#include "quarnel/db.h"
#include "quarnel/update.h"

namespace {

using qn_core::Result;
using qn_core::Value;
using qn_core::engine::Tx;

// Times the two write paths described above, each run on a fresh database per side, and reports
// the median milliseconds of each. `fresh` deletes and reopens a file named by side and run,
// `millis` times one closure, and `sparql` or `direct` does the writes inside it. In the modify
// case the starting statements are written by `direct` before the timer starts, so only the update
// itself is measured. Any failed open, prepare or transaction ends the process through `check`
// with exit status 1.
constexpr int kInsertTriples = 100000;
constexpr int kModifyTriples = 10000;
// An odd count gives `median` a true middle value.
constexpr int kRuns = 5;

void check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

std::string subject(int i) { return "urn:bench:s" + std::to_string(i); }

std::shared_ptr<quarnel::db::Db> fresh(const std::filesystem::path& dir, int run, const char* name) {
  auto path = dir / (std::string(name) + std::to_string(run) + ".qdb");
  // Removing first makes every run start from an empty file, even when an earlier run left one
  // behind.
  std::filesystem::remove(path);
  auto db = quarnel::db::Db::open(path.string(), {});
  check(bool(db), "open");
  return *db;
}

template <class F>
double millis(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // The vector is taken by value, so sorting leaves the caller's order alone. Example: {7,3,5,9,4}
  // sorts to {3,4,5,7,9}, and index 5/2 = 2 gives 5.
  return v[v.size() / 2];
}

void sparql(quarnel::db::Db& db, const std::string& text) {
  auto plan = qn_sparql::prepare(text, qn_sparql::env::Env::make(qn_ir::view::View::now()));
  // Fails both when the text does not prepare and when it prepares to something other than an
  // update; the message tells which.
  check(plan && plan.value().as_update(), plan ? "not an update" : plan.error().message());
  auto r = quarnel::sparql::run_update(db, *plan->as_update());
  check(bool(r), r ? "" : r.error().message());
}

void direct(quarnel::db::Db& db, int n, const char* pred) {
  const Value p = Value::iri(pred);
  auto r = db.transact(10000, false, [&](Tx& tx) -> Result<void> {
    // Objects are `Value::integer(i)`, matching the literal `insert_data` writes, so both sides
    // store the same triples.
    for (int i = 0; i < n; ++i) QN_TRY(tx.assert_with(Value::iri(subject(i)), p, Value::integer(i)));
    return {};
  });
  check(bool(r), r ? "" : r.error().message());
}

std::string insert_data(int n, const char* pred) {
  std::string text = "INSERT DATA {\n";
  // Run with i = 7, this writes the line `<urn:bench:s7> <urn:bench:p> 7 .`
  for (int i = 0; i < n; ++i) text += "<" + subject(i) + "> <" + pred + "> " + std::to_string(i) + " .\n";
  return text + "}";
}

void report(const char* name, const std::vector<double>& ours, const std::vector<double>& base) {
  double a = median(ours), b = median(base);
  // A ratio above 1 means the SPARQL side took longer. Example: 420 ms against 300 ms prints 1.40.
  std::printf("%-12s sparql %9.1f ms   transact %9.1f ms   ratio %.2f\n", name, a, b, a / b);
}

}  // namespace

int main() {
  auto dir = std::filesystem::temp_directory_path() / "qn-update-bench";
  std::filesystem::create_directories(dir);
  const char* p = "urn:bench:p";
  // The text is built once, outside the timed closures, so building the string is never measured.
  const std::string bulk = insert_data(kInsertTriples, p);

  std::vector<double> ours, base;
  for (int run = 0; run < kRuns; ++run) {
    auto a = fresh(dir, run, "sparql");
    ours.push_back(millis([&] { sparql(*a, bulk); }));
    auto b = fresh(dir, run, "transact");
    base.push_back(millis([&] { direct(*b, kInsertTriples, p); }));
  }
  report("insert-data", ours, base);

  ours.clear();
  base.clear();
  const std::string modify = "DELETE { ?s <urn:bench:p> ?o } INSERT { ?s <urn:bench:q> ?o } WHERE { ?s <urn:bench:p> ?o }";
  for (int run = 0; run < kRuns; ++run) {
    auto a = fresh(dir, run, "sparql-m");
    direct(*a, kModifyTriples, p);
    ours.push_back(millis([&] { sparql(*a, modify); }));
    auto b = fresh(dir, run, "transact-m");
    direct(*b, kModifyTriples, p);
    base.push_back(millis([&] {
      const Value pv = Value::iri(p), q = Value::iri("urn:bench:q");
      auto r = b->transact(10000, false, [&](Tx& tx) -> Result<void> {
        QN_TRY_ASSIGN(auto pid, tx.lookup(pv));
        // With subject and object left as `std::nullopt`, every statement with predicate p is
        // retracted.
        QN_TRY_ASSIGN(auto gone, tx.retract_matching(std::nullopt, *pid, std::nullopt));
        for (int i = 0; i < kModifyTriples; ++i) QN_TRY(tx.assert_with(Value::iri(subject(i)), q, Value::integer(i)));
        return {};
      });
      // Requiring exactly kModifyTriples retractions checks that the direct side removed the same
      // statements the SPARQL DELETE does.
      check(r && r->retracted.size() == kModifyTriples, "direct modify");
    }));
  }
  report("modify", ours, base);
  std::filesystem::remove_all(dir);
  return 0;
}
