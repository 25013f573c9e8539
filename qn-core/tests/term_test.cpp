/*
 * Tests the term dictionary TermDict and the shared TermReader against a real store file: inline
 * values, interning and lookup, the order rows are written in, rollback, decoding every stored
 * kind, refusal of bad ids and odd cells, cache bounds and use from several threads. TermTest
 * opens a store, starts an immediate transaction and begins the dictionary at term 1. Its commit
 * helper commits SQLite, then the dictionary's pending rows, and reopens both with the dictionary
 * continuing from next_term. CountingExec wraps the writer so a test can count the SQL queries a
 * call took.
 */
#include "qn-core/term.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "qn-core/tests/store_fixture.h"

namespace qn_core::term {
namespace {

using testing::CountingExec;
using testing::TempDir;
using value::Value;

// The dictionary writes this datatype IRI as a row of its own before the first double literal.
constexpr std::string_view kXsdDoubleIri = "http://www.w3.org/2001/XMLSchema#double";

// A fresh store with one dictionary, inside an open transaction.
class TermTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = testing::open_store(dir_.file("terms.qdb"));
    ASSERT_TRUE(w) << testing::message_of(w);
    writer_ = std::move(*w);
    ASSERT_TRUE(writer_->begin_immediate());
    // The first term id for this empty store.
    dict_.begin(1);
  }

  std::int64_t term_rows() {
    auto n = writer_->query_i64("SELECT count(*) FROM term", Params{});
    // Gives -1 when the count query fails or returns no value.
    return n && *n ? **n : -1;
  }

  // Commits the SQLite transaction and the dictionary's pending rows, and opens the next.
  void commit() {
    // SQLite commits first, so the dictionary commits only rows the file has already taken.
    ASSERT_TRUE(writer_->commit());
    dict_.commit();
    ASSERT_TRUE(writer_->begin_immediate());
    dict_.begin(dict_.next_term());
  }

  ObjectId intern(const Value& v) {
    auto id = dict_.intern(*writer_, v);
    EXPECT_TRUE(id) << v.debug() << ": " << testing::message_of(id);
    // A failure marks the test failed and returns a default ObjectId so the test can go on.
    return id ? *id : ObjectId();
  }

  TempDir dir_;
  std::unique_ptr<Executor> writer_;
  TermDict dict_{16};
};

TEST_F(TermTest, InlineValuesWriteNoRow) {
  // Each of these encodes inline, so interning returns the encoded id itself and writes no row;
  // "seven!!" has seven characters and still fits inline.
  const Value values[] = {Value::integer(-5), Value::boolean(true), Value::str("seven!!"),
                          value::Date{19000}, value::DateTime{1700000000000, 60}, value::Node{3}};
  for (const Value& v : values) {
    codec::Encoded enc = codec::encode(v);
    ASSERT_TRUE(enc.is_inline()) << v.debug();
    EXPECT_EQ(intern(v), enc.inline_id()) << v.debug();
  }
  EXPECT_EQ(term_rows(), 0);
}

TEST_F(TermTest, InternFindsTheSameRowAgain) {
  CountingExec counting(*writer_);
  auto a = dict_.intern(counting, Value::str("a long string"));
  ASSERT_TRUE(a);
  // The first stored term takes row 1 under the STR tag.
  EXPECT_EQ(*a, ObjectId::make(Tag::STR, 1));
  const int after_first = counting.queries;
  auto b = dict_.intern(counting, Value::str("a long string"));
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, *a);
  EXPECT_EQ(counting.queries, after_first);  // answered from this transaction's rows
  EXPECT_EQ(term_rows(), 1);
  // One row was written, so the next term id is 2.
  EXPECT_EQ(dict_.next_term(), 2);
}

TEST_F(TermTest, ADatatypeIriIsStoredBeforeItsFirstLiteral) {
  intern(Value::iri("urn:first"));  // row 1
  // Worked trace: the typed literal's datatype IRI takes row 2 before the literal takes row 3, and
  // xsd:double takes row 4 before the double takes row 5.
  ObjectId typed = intern(Value::typed("x", "urn:my:type"));
  EXPECT_EQ(typed, ObjectId::make(Tag::TYPED, 3));
  ObjectId dbl = intern(value::Double{2.5});
  EXPECT_EQ(dbl, ObjectId::make(Tag::DOUBLE, 5));
  auto rows = writer_->rows("SELECT id, tag, lex, dt, num FROM term ORDER BY id", Params{});
  ASSERT_TRUE(rows);
  using V = SqlValue;
  // The double's lex is stored in canonical form 2.5E0 and its num cell holds 2.5.
  EXPECT_EQ(*rows, (std::vector<std::vector<SqlValue>>{
                       {V::integer(1), V::integer(0), V::text("urn:first"), V::null(), V::null()},
                       {V::integer(2), V::integer(0), V::text("urn:my:type"), V::null(), V::null()},
                       {V::integer(3), V::integer(12), V::text("x"), V::integer(32), V::null()},
                       {V::integer(4), V::integer(0), V::text(std::string(kXsdDoubleIri)), V::null(), V::null()},
                       {V::integer(5), V::integer(13), V::text("2.5E0"), V::integer(64), V::real(2.5)}}));
}

TEST_F(TermTest, LookupNeverWrites) {
  intern(Value::lang_str("chat", "FR"));
  commit();
  // The lookup asks with lowercase fr and still finds the row interned with FR.
  auto found = dict_.lookup_value(*writer_, Value::lang_str("chat", "fr"));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, ObjectId::make(Tag::LANG_STR, 1));

  CountingExec counting(*writer_);
  auto missing = dict_.lookup_value(counting, Value::typed("1", "urn:never:stored"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_EQ(counting.queries, 1);  // the datatype's row is missing: no literal lookup
  auto other = dict_.lookup_value(*writer_, Value::str("never interned"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
  // Neither missed lookup wrote a row; only the committed chat row exists.
  EXPECT_EQ(term_rows(), 1);
}

TEST_F(TermTest, ARolledBackRowNumberIsHandedOutAgain) {
  EXPECT_EQ(intern(Value::iri("urn:gone")), ObjectId::make(Tag::IRI, 1));
  ASSERT_TRUE(writer_->rollback());
  // Both the SQLite transaction and the dictionary roll back, and the dictionary restarts at term
  // 1, so that number is free again.
  dict_.rollback();
  ASSERT_TRUE(writer_->begin_immediate());
  dict_.begin(1);
  auto gone = dict_.lookup_value(*writer_, Value::iri("urn:gone"));
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  EXPECT_EQ(intern(Value::iri("urn:kept")), ObjectId::make(Tag::IRI, 1));
}

TEST_F(TermTest, DecodeReadsBackEveryStoredKind) {
  const Value values[] = {Value::iri("urn:x"), Value::str("longer than seven"), Value::lang_str("chat", "fr"),
                          Value::typed("x", "urn:t"), value::Double{-0.25}, value::Decimal{"1.5"},
                          Value::big_integer("123456789012345678901234567890")};
  std::vector<ObjectId> ids;
  for (const Value& v : values) ids.push_back(intern(v));
  for (std::size_t i = 0; i < ids.size(); ++i) {  // pending rows decode inside their transaction
    auto v = dict_.decode(*writer_, ids[i]);
    ASSERT_TRUE(v) << testing::message_of(v);
    // Decoding yields each value's canonical form, which may differ from the value as written.
    EXPECT_EQ(*v, values[i].canonical());
  }
  commit();
  // After the commit a separate reader decodes the rows, and the static encode maps each value
  // back to the same id.
  TermReader reader(8);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto v = reader.decode(*writer_, ids[i], true);
    ASSERT_TRUE(v) << testing::message_of(v);
    EXPECT_EQ(*v, values[i].canonical());
    auto encoded = TermReader::encode(*writer_, values[i]);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, std::optional(ids[i]));
  }
  auto iri = dict_.iri(*writer_, ids[0]);
  ASSERT_TRUE(iri);
  EXPECT_EQ(*iri, std::optional<std::string>("urn:x"));
  // For a non-IRI id, iri yields an empty optional rather than an error.
  auto not_iri = dict_.iri(*writer_, ids[1]);
  ASSERT_TRUE(not_iri);
  EXPECT_FALSE(*not_iri);
}

TEST_F(TermTest, DecodeRefusesUnknownAndMistaggedIds) {
  intern(Value::str("a long string"));  // row 1 holds a STR
  struct Case {
    ObjectId id;
    std::string message;
  };
  // DOUBLE:1 names the STR row under the wrong tag and IRI:9 names a row that does not exist; the
  // dictionary and the reader must give the same message for each.
  const Case cases[] = {
      {ObjectId::make(Tag::DOUBLE, 1), "invalid term in Value position: unknown term id DOUBLE:1"},
      {ObjectId::make(Tag::IRI, 9), "invalid term in Value position: unknown term id IRI:9"},
      {ObjectId(0x1F), "unsupported: SEALED (M6)"},
  };
  TermReader reader(4);
  for (const auto& c : cases) {
    auto d = dict_.decode(*writer_, c.id);
    ASSERT_FALSE(d) << c.id.text();
    EXPECT_EQ(d.error().message(), c.message);
    auto r = reader.decode(*writer_, c.id, false);
    ASSERT_FALSE(r) << c.id.text();
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST_F(TermTest, LoadTermReadsOddCellsWithoutFailing) {
  // Writes rows directly, with tags the dictionary itself would not produce, to see how load_term
  // reads them.
  ASSERT_TRUE(writer_->execute_batch(
      "INSERT INTO term(id, tag, lex, dt, lang, num) VALUES (1, -4, 'a', NULL, NULL, NULL), (2, 15, 'b', NULL, NULL, "
      "NULL), (3, 20, 'c', NULL, NULL, NULL), (4, 300, 'd', NULL, NULL, NULL), (5, 13, 'e', 7, 'en', 3.0);"));
  auto a = load_term(*writer_, 1);
  // The test expects tag -4 to load as an IRI instead of failing.
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->tag, Tag::IRI);
  auto e = load_term(*writer_, 5);
  ASSERT_TRUE(e && *e);
  // load_term returns row 5's dt, lang and num cells unchanged alongside the DOUBLE tag.
  EXPECT_EQ(**e, (Term{Tag::DOUBLE, 5, "e", 7, "en", 3.0}));
  auto none = load_term(*writer_, 99);
  // A missing row gives an empty optional, not an error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // The test expects tag 300 to be reported as 255 in the error.
  const std::pair<std::int64_t, std::string_view> failing[] = {
      {2, "unsupported: SEALED (M6)"},
      {3, "invalid term in Value position: tag 20 out of range"},
      {4, "invalid term in Value position: tag 255 out of range"}};
  for (auto [row, message] : failing) {
    auto t = load_term(*writer_, row);
    ASSERT_FALSE(t) << row;
    EXPECT_EQ(t.error().message(), message);
  }
}

// The committed cache is emptied whole at a commit that would take it past twice the
// capacity; a cached key needs no SQL, a forgotten one does.
TEST_F(TermTest, CommittedCacheIsBoundedAtCommits) {
  auto fill = [&](std::string_view prefix, int n) {
    for (int i = 0; i < n; ++i) intern(Value::str(fmt::format("{} number {}", prefix, i)));
  };
  auto needs_sql = [&](std::string_view text) {
    CountingExec counting(*writer_);
    auto id = dict_.lookup_value(counting, Value::str(text));
    EXPECT_TRUE(id && *id) << text;
    return counting.queries > 0;
  };
  // Worked trace: 20 rows enter the committed cache, then 13 more would make 33, past twice the
  // capacity 16, so the cache is emptied and keeps only the 13 new entries.
  fill("old", 20);
  commit();
  fill("new", 13);  // 20 + 13 = 33 > 32
  commit();
  EXPECT_TRUE(needs_sql("old number 0"));
  EXPECT_FALSE(needs_sql("new number 12"));

  // A capacity of 0 is raised to 16.
  TermDict small(0);
  EXPECT_EQ(small.capacity(), 16u);
  dict_.begin(dict_.next_term());
  TermDict fresh(16);  // 19 + 13 = 32 keeps everything
  fresh.begin(dict_.next_term());
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(fresh.intern(*writer_, Value::str(fmt::format("keep number {}", i))));
  ASSERT_TRUE(writer_->commit());
  fresh.commit();
  ASSERT_TRUE(writer_->begin_immediate());
  fresh.begin(fresh.next_term());
  for (int i = 0; i < 13; ++i) ASSERT_TRUE(fresh.intern(*writer_, Value::str(fmt::format("more number {}", i))));
  ASSERT_TRUE(writer_->commit());
  fresh.commit();
  CountingExec counting(*writer_);
  auto kept = fresh.lookup_value(counting, Value::str("keep number 0"));
  ASSERT_TRUE(kept && *kept);
  // At exactly twice the capacity the cache was not emptied, so an old entry is still answered
  // without SQL.
  EXPECT_EQ(counting.queries, 0);
}

TEST_F(TermTest, ReaderCachesOnlyWhenAsked) {
  const ObjectId a = intern(Value::iri("urn:a"));
  const ObjectId b = intern(Value::iri("urn:b"));
  commit();
  CountingExec counting(*writer_);
  auto decode = [&](TermReader& reader, ObjectId id, bool use_cache) {
    const int before = counting.queries;
    auto v = reader.decode(counting, id, use_cache);
    EXPECT_TRUE(v) << testing::message_of(v);
    return counting.queries - before;  // SQL queries it took
  };

  TermReader reader(4);
  EXPECT_EQ(decode(reader, a, false), 1);
  // An uncached decode stores nothing, so the first cached decode still goes to SQL; the next one
  // is answered from the cache.
  EXPECT_EQ(decode(reader, a, true), 1);  // the uncached read left nothing behind
  EXPECT_EQ(decode(reader, a, true), 0);
  EXPECT_EQ(decode(reader, a, false), 1);  // and an uncached read does not look

  TermReader one(0);  // room for a single entry
  EXPECT_EQ(decode(one, a, true), 1);
  EXPECT_EQ(decode(one, a, true), 0);
  // Decoding b evicts a from the single slot, so a needs SQL again.
  EXPECT_EQ(decode(one, b, true), 1);
  EXPECT_EQ(decode(one, a, true), 1);
}

// One reader shared by threads that each decode on a connection of their own.
TEST_F(TermTest, ReaderServesSeveralThreads) {
  std::vector<ObjectId> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(intern(Value::iri(fmt::format("urn:shared:{}", i))));
  commit();
  TermReader reader(8);  // smaller than the working set, so entries keep being evicted
  constexpr int kThreads = 4;
  // Each thread counts its own failures in its own slot, so no counter is shared; -1 marks a
  // connection that failed to open.
  std::vector<int> wrong(kThreads, 0);
  {
    // The jthreads join when this block ends, before the results are checked.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        auto conn = testing::host().open_reader(dir_.file("terms.qdb"), std::chrono::milliseconds(5000));
        if (!conn) {
          wrong[t] = -1;
          return;
        }
        for (int round = 0; round < 5; ++round) {
          for (std::size_t i = 0; i < ids.size(); ++i) {
            // Each thread starts at a different offset, so the threads decode different entries at
            // the same time.
            auto v = reader.decode(**conn, ids[(i + t) % ids.size()], true);
            if (!v || *v != Value::iri(fmt::format("urn:shared:{}", (i + t) % ids.size()))) ++wrong[t];
          }
        }
      });
    }
  }
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace qn_core::term
