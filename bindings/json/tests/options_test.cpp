/*
 * Tests the parsing of open and transaction options and the rendering of `BindError`: defaults for
 * null and empty objects, clamping of integers too large for a field, and the exact refusal
 * messages. The cases also pin down how errors are ordered: a member whose value is not a
 * non-negative integer is refused for its value even when its name is unknown. SQLite errors are
 * checked for the hints added to mendable failures.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "bindings/json/lib.h"
#include "bindings/json/value.h"

namespace quarnel_json {
namespace {

// Dereferences the parse result unchecked, so it serves only for literal texts known to be valid.
Json J(std::string_view text) { return *parse_json(text); }

TEST(OpenOptions, DefaultsAndKeys) {
  for (auto text : {"null", "{}"}) {
    auto o = open_options(J(text));
    ASSERT_TRUE(o) << text;
    EXPECT_EQ(o->readers, 4u);
    EXPECT_EQ(o->path_max_hops, 15u);
    EXPECT_EQ(o->busy_timeout.count(), 5000);
    EXPECT_EQ(o->term_cache_capacity, 16384u);
    EXPECT_EQ(o->optimize_every, 1000u);
    EXPECT_EQ(o->path_max_states, 1000000u);
    // Only a range is checked for `reader_cache_kib`, since the default is derived.
    EXPECT_GE(o->reader_cache_kib, 2048u);
    EXPECT_LE(o->reader_cache_kib, 256u * 1024u);
  }
  // Zero is accepted for readers and readerCacheKib, and pathMaxHops 99999999999 clamps to the
  // largest 32-bit value.
  auto o = open_options(J(R"({"readers":0,"pathMaxHops":99999999999,"busyTimeoutMs":1,"readerCacheKib":0})"));
  EXPECT_EQ(o->readers, 0u);
  EXPECT_EQ(o->reader_cache_kib, 0u);
  EXPECT_EQ(o->path_max_hops, 4294967295u);
  EXPECT_EQ(o->busy_timeout.count(), 1);
}

TEST(OpenOptions, Refusals) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[]", "options must be an object"},
      {"\"x\"", "options must be an object"},
      {"5", "options must be an object"},
      {"true", "options must be an object"},
      {R"({"readers":2.0})", "option readers must be a non-negative integer"},
      {R"({"readers":-1})", "option readers must be a non-negative integer"},
      {R"({"readers":"2"})", "option readers must be a non-negative integer"},
      {R"({"Readers":1})", R"(unknown option "Readers")"},
      {R"({"zeta":1,"readers":-1})", "option readers must be a non-negative integer"},
      {R"({"zeta":-1})", "option zeta must be a non-negative integer"},
  };
  for (auto [text, msg] : cases) {
    auto o = open_options(J(text));
    ASSERT_FALSE(o) << text;
    EXPECT_EQ(o.error().code(), "InvalidArgument");
    EXPECT_EQ(o.error().message(), msg) << text;
  }
}

// Integers past 2^64 - 1, also those too long for a 64-bit float, ask for no less than the
// largest: each answers as 2^64 - 1 does. Only a non-negative integer qualifies, whatever its length.
TEST(OpenOptions, LargerIntegersAreTheLargestThatApply) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::string huge = "1" + std::string(399, '0');
  for (const std::string& n : {std::string("18446744073709551615"), std::string("18446744073709551616"),
                               "1" + std::string(30, '0'), huge}) {
    // The same oversized number is clamped per field: 32-bit hops, a signed 32-bit timeout of
    // 2147483647, and full 64-bit counts.
    auto o = open_options(J(R"({"pathMaxHops":)" + n + R"(,"busyTimeoutMs":)" + n + R"(,"termCacheCapacity":)" + n +
                            R"(,"optimizeEvery":)" + n + "}"));
    ASSERT_TRUE(o) << n;
    EXPECT_EQ(o->path_max_hops, 4294967295u) << n;
    EXPECT_EQ(o->busy_timeout.count(), 2147483647) << n;
    EXPECT_EQ(o->term_cache_capacity, kMax) << n;
    EXPECT_EQ(o->optimize_every, kMax) << n;
    // readers has a fixed upper bound and is refused, not clamped, when the number exceeds it.
    EXPECT_EQ(open_options(J(R"({"readers":)" + n + "}")).error().message(), "option readers must be at most 1024") << n;
    EXPECT_EQ(tx_options(J(R"({"maxCascade":)" + n + "}"))->max_cascade, kMax) << n;
  }
  // A negative number, a decimal or exponent form, or a quoted number is refused whatever its
  // magnitude, even when its value is whole.
  for (const std::string& n : {"-" + huge, std::string("-18446744073709551616"), std::string("1") + std::string(30, '0') + ".0",
                               std::string("1e30"), std::string("2.0"), std::string(R"("18446744073709551616")")}) {
    EXPECT_EQ(open_options(J(R"({"termCacheCapacity":)" + n + "}")).error().message(),
              "option termCacheCapacity must be a non-negative integer") << n;
    EXPECT_EQ(tx_options(J(R"({"maxCascade":)" + n + "}")).error().message(), "maxCascade must be a non-negative integer")
        << n;
  }
}

TEST(TxOptions, ReadsAndRefuses) {
  auto d = tx_options(J("null"));
  EXPECT_EQ(d->max_cascade, 10000u);
  EXPECT_FALSE(d->dry_run);
  auto o = tx_options(J(R"({"dryRun":true,"maxCascade":3})"));
  EXPECT_TRUE(o->dry_run);
  EXPECT_EQ(o->max_cascade, 3u);
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"dryRun":1})", "dryRun must be a boolean"},
      {R"({"maxCascade":-5})", "maxCascade must be a non-negative integer"},
      {R"({"maxcascade":5})", R"(unknown transaction option "maxcascade")"},
      {"[]", "options must be an object"},
  };
  for (auto [text, msg] : cases) EXPECT_EQ(tx_options(J(text)).error().message(), msg) << text;
}

TEST(BindError, ArgumentErrorsComeBackFromTheStore) {
  // An argument error converted to a core error comes back as InvalidArgument with its message
  // intact.
  auto back = BindError::from_core(value::ArgError("bad term").into_core());
  EXPECT_EQ(write_json(back.to_json()), R"({"code":"InvalidArgument","message":"bad term"})");
  auto engine = BindError::from_core(qn_core::error::Reentrant{});
  EXPECT_EQ(write_json(engine.to_json()), R"({"code":"Reentrant","message":"re-entrant write on the same database"})");
}

// SQLite failures a user can mend say how; the others keep SQLite's text alone.
TEST(BindError, SqliteFailuresSayWhatToDo) {
  using qn_core::error::Sqlite;
  // Only the case with 1544 gets the read-only hint; the same text with 8 keeps SQLite's text and
  // code alone.
  const std::pair<Sqlite, std::string_view> cases[] = {
      {Sqlite{"database is locked", 5, 5},
       "sqlite: database is locked (code 5); another connection held the lock longer than the open option "
       "busyTimeoutMs allows"},
      {Sqlite{"attempt to write a readonly database", 8, 1544},
       "sqlite: attempt to write a readonly database (code 1544); the folder of the database must be writable: its "
       "write-ahead log is made beside it"},
      {Sqlite{"database disk image is malformed", 11, 11},
       "sqlite: database disk image is malformed (code 11); the file is damaged: restore it from a copy made with "
       "backup (PRAGMA integrity_check in another SQLite program lists the damage)"},
      {Sqlite{"string or blob too big", 18, 18},
       "sqlite: string or blob too big (code 18); a text or value the query computes may hold at most 1000000000 "
       "bytes"},
      {Sqlite{"attempt to write a readonly database", 8, 8}, "sqlite: attempt to write a readonly database (code 8)"},
  };
  for (const auto& [e, text] : cases) {
    auto out = BindError::from_core(e);
    EXPECT_EQ(out.code(), "Sqlite");
    EXPECT_EQ(out.message(), text);
  }
}

}  // namespace
}  // namespace quarnel_json
