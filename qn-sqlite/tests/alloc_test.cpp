// Once a statement is cached, running it again allocates nothing on our side: the statement
// comes out of the cache without a new index node, and rows land in its reused row buffer.
// Counts operator new on the calling thread (SQLite's own memory is not counted).

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "qn-sqlite/lib.h"
#include "qn-sqlite/tests/temp_dir.h"

// The replacement pairs operator new with malloc and operator delete with free, which g++
// cannot see through once it inlines the standard allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Sanitizers bring their own operator new; counting is left to plain builds. g++ announces
// AddressSanitizer with a macro, clang through __has_feature.
#if defined(__has_feature)
#define QN_HAS_ASAN __has_feature(address_sanitizer)
#else
#define QN_HAS_ASAN 0
#endif
#if defined(__SANITIZE_ADDRESS__) || QN_HAS_ASAN
#define QN_COUNT_ALLOCATIONS 0
#else
#define QN_COUNT_ALLOCATIONS 1
#endif

namespace {
thread_local bool g_counting = false;
thread_local std::size_t g_allocations = 0;
}  // namespace

#if QN_COUNT_ALLOCATIONS
void* operator new(std::size_t n) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace qn_sqlite {
namespace {

using namespace std::chrono_literals;

// Counts the allocations `fn` makes.
template <class F>
std::size_t allocations(F&& fn) {
  g_allocations = 0;
  g_counting = true;
  fn();
  g_counting = false;
  return g_allocations;
}

TEST(Allocations, RepeatedStatementsAllocateNothing) {
  if (!QN_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted under a sanitizer";
  testing::TempDir dir;
  SqliteHost host;
  auto w = host.open_writer(dir.file("db"), 1s);
  ASSERT_TRUE(w);
  auto& db = **w;
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT, b BLOB, r REAL)"));

  const std::string insert = "INSERT INTO t(k, v, b, r) VALUES (?1, ?2, ?3, ?4)";
  qn_core::Params p({SqlValue::integer(0), SqlValue::text(std::string(40, 'x')), SqlValue::blob(qn_core::exec::Blob(40, 7)),
                     SqlValue::real(0.5)});
  ASSERT_TRUE(db.execute(insert, p));  // prepares and caches
  std::size_t n = allocations([&] {
    for (std::int64_t k = 1; k < 1000; ++k) {
      p[0] = SqlValue::integer(k);
      ASSERT_TRUE(db.execute(insert, p));
    }
  });
  EXPECT_EQ(n, 0u);

  const std::string select = "SELECT k, v, b, r FROM t ORDER BY k";
  std::int64_t sum = 0;
  auto scan = [&] {
    auto r = db.query(select, {}, [&](qn_core::exec::Row row) -> qn_core::Result<void> {
      sum += *row[0].as_integer() + static_cast<std::int64_t>(row[1].as_text()->size() + row[2].as_blob()->size());
      return {};
    });
    ASSERT_TRUE(r);
  };
  scan();  // prepares and sizes the row buffer
  sum = 0;
  n = allocations(scan);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(sum, 999 * 1000 / 2 + 1000 * 80);
}

}  // namespace
}  // namespace qn_sqlite
