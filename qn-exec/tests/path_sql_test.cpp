// The path engine, its fetcher and qn_path on real SQLite files.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "qn-core/term.h"
#include "qn-core/tests/store_fixture.h"
#include "qn-exec/path/engine.h"
#include "qn-exec/path/fetch.h"
#include "qn-exec/path/vtab.h"

namespace {

using qn_core::ObjectId;
using qn_core::Params;
using qn_core::SqlValue;
using qn_core::Tag;
using qn_core::Value;
using qn_core::testing::TempDir;
namespace engine = qn_exec::path::engine;
namespace fetch = qn_exec::path::fetch;
namespace resolve = qn_exec::path::resolve;
namespace vtab = qn_exec::path::vtab;

// Tests the path engine through the qn_path SQL table function, the batched neighbour fetcher, and
// the engine's cache of compiled expressions, all on SQLite store files in a temporary directory.
// Each call to the PathSql fixture's open() makes a new store file and seeds three transactions.
// It then builds a PathEngine from a search-state budget, a fetch batch size and a hop cap, and
// registers qn_path on that store. Tests that need other limits call open() again, which replaces
// the store and the engine. Helpers intern IRIs, insert statements with their add and retract
// transactions, call qn_path with up to five arguments, and render rows as "payload@hops".
ObjectId node(std::uint64_t n) { return ObjectId::make(Tag::NODE, n); }
// The i64 form of a node id, which SQL parameters bind and qn_path returns.
std::int64_t nid(std::uint64_t n) { return node(n).as_i64(); }

class PathSql : public ::testing::Test {
 protected:
  // The three arguments go to PathEngine in the order states, batch, hops: a budget of one million
  // search states, batches of 256, and a cap of 15 hops.
  void SetUp() override { open(1000000, 256, 15); }

  void open(std::uint64_t states, std::uint64_t batch, std::uint32_t hops) {
    // Drops the previous executor first, so a second open() in one test leaves only the new store.
    // Each store gets its own file name (p1.qdb, p2.qdb, ...) from ++files_, so no data carries
    // over.
    db_.reset();
    auto w = qn_core::testing::open_store(dir_.file(fmt::format("p{}.qdb", ++files_)));
    ASSERT_TRUE(w) << qn_core::testing::message_of(w);
    db_ = std::move(*w);
    // Transactions 1, 2 and 3 at times 1000, 2000 and 3000. The asOf timestamp views below depend
    // on these: 00:00:01.500Z falls between transactions 1 and 2, and 00:00:00.500Z falls before
    // all of them.
    ASSERT_TRUE(db_->execute_batch("INSERT INTO tx VALUES (1, 1000), (2, 2000), (3, 3000);"));
    // The engine is shared with the registered operator, so compiles() and eval() in the tests see
    // the same instance that qn_path uses.
    engine_ = std::make_shared<engine::PathEngine>(states, batch, hops);
    ASSERT_TRUE(vtab::PathOperator(engine_).register_table(*db_->registry()));
  }

  // Interns the IRI in its own immediate transaction. The dictionary is seeded one past the
  // largest term id, or 1 on an empty table or a failed query, so repeated calls never reuse an
  // id. A failure yields a default ObjectId.
  ObjectId iri(std::string_view text) {
    qn_core::TermDict dict(16);
    EXPECT_TRUE(db_->begin_immediate());
    auto next = db_->query_i64("SELECT coalesce(max(id), 0) + 1 FROM term", Params{});
    dict.begin(next && *next ? **next : 1);
    auto id = dict.intern(*db_, Value::iri(text));
    EXPECT_TRUE(id);
    EXPECT_TRUE(db_->commit());
    return id ? *id : ObjectId();
  }

  // Adds (s, p, o) in transaction t_add, retracted in t_ret; returns the statement number.
  std::uint64_t add(ObjectId s, ObjectId p, ObjectId o, std::int64_t t_add = 1,
                    std::optional<std::int64_t> t_ret = std::nullopt) {
    // Statement numbers keep counting across open() calls, and the eid is the STMT-tagged ObjectId
    // of that number.
    std::uint64_t n = ++stmts_;
    Params params(std::vector<SqlValue>{SqlValue::integer(ObjectId::make(Tag::STMT, n).as_i64()),
                                        SqlValue::integer(s.as_i64()), SqlValue::integer(p.as_i64()),
                                        SqlValue::integer(o.as_i64()), SqlValue::integer(t_add),
                                        t_ret ? SqlValue::integer(*t_ret) : SqlValue::null()});
    // A null t_ret leaves the statement live in every later view.
    auto ok = db_->execute("INSERT INTO triple(eid, s, p, o, t_add, t_ret) VALUES (?1, ?2, ?3, ?4, ?5, ?6)", params);
    EXPECT_TRUE(ok) << qn_core::testing::message_of(ok);
    return n;
  }

  // A default SqlValue is how tests leave out start, mode, max_hops or view; qn_path treats it as
  // absent.
  qn_core::Result<std::vector<std::vector<SqlValue>>> path(SqlValue start, SqlValue text, SqlValue mode = {},
                                                           SqlValue max = {}, SqlValue view = {}) {
    return db_->rows("SELECT * FROM qn_path(?1, ?2, ?3, ?4, ?5)",
                     Params(std::vector<SqlValue>{start, text, mode, max, view}));
  }

  // "end@hops" per row, nodes by payload.
  std::vector<std::string> ends(const qn_core::Result<std::vector<std::vector<SqlValue>>>& r) {
    // Column 1 is the end node and column 2 the hop count. Only the payload is shown, so node tags
    // drop out of the strings.
    std::vector<std::string> out;
    EXPECT_TRUE(r) << qn_core::testing::message_of(r);
    if (r)
      for (const auto& row : *r)
        out.push_back(fmt::format("{}@{}", ObjectId::from_i64(*row[1].as_integer()).payload(), *row[2].as_integer()));
    return out;
  }

  TempDir dir_;
  int files_ = 0;
  std::uint64_t stmts_ = 0;
  std::unique_ptr<qn_core::Executor> db_;
  std::shared_ptr<engine::PathEngine> engine_;
};

using Strs = std::vector<std::string>;

// Every case is checked against the exact first error message it reports.
TEST_F(PathSql, ArgumentErrorsInCheckOrder) {
  auto T = [](std::string_view s) { return SqlValue::text(std::string(s)); };
  auto I = SqlValue::integer;
  struct Case {
    std::vector<SqlValue> args;
    std::string message;
  };
  // Several cases break more than one argument, so each message shows which check runs first. The
  // order is: path present and text, mode type then value, max_hops, view type then value, start,
  // path syntax, and finally expression size. Parse offsets count bytes from zero: in "<p>/\n<é>!"
  // the é takes bytes 6–7, so the `!` is at offset 9.
  const Case cases[] = {
      {{T("x"), {}, I(1), I(-1), I(2)}, "qn_path: path: required"},
      {{I(1), I(5), {}, {}, {}}, "qn_path: path: expected text"},
      {{I(1), T("<p>"), I(5), {}, {}}, "qn_path: mode: expected text"},
      {{I(1), T("<p>"), T("shortest"), {}, T("Now")}, "qn_path: mode: unsupported path mode `shortest`"},
      {{I(1), T("<p>"), {}, I(-1), {}}, "qn_path: max_hops: expected a non-negative integer"},
      {{I(1), T("<p>"), {}, SqlValue::real(1.0), {}}, "qn_path: max_hops: expected a non-negative integer"},
      {{I(1), T("<p>"), {}, T("3"), {}}, "qn_path: max_hops: expected a non-negative integer"},
      {{I(1), T("<p>"), {}, {}, I(3)}, "qn_path: view: expected text"},
      {{I(1), T("<p>"), {}, {}, T("Now")}, "qn_path: view: malformed view `Now`"},
      {{T("x"), T("<p>"), {}, {}, {}}, "qn_path: start: expected an integer ObjectId"},
      {{SqlValue::real(1.5), T("<p>"), {}, {}, {}}, "qn_path: start: expected an integer ObjectId"},
      {{I(1), T("(<p>"), {}, {}, {}}, "qn_path: path: expected `)` at offset 4"},
      {{{}, T("<p>/\n<\u00e9>!"), {}, {}, {}}, "qn_path: path: unexpected `!` at offset 9"},
      {{I(1), T("<a>{0,100000}"), {}, {}, {}}, "unsupported: path expression too complex"},
  };
  for (const Case& c : cases) {
    auto r = path(c.args[0], c.args[1], c.args[2], c.args[3], c.args[4]);
    ASSERT_FALSE(r) << c.message;
    // Errors raised inside SQLite come back with a "sqlite: " prefix on message(); the comparison
    // unwraps them to the inner SQLite message. Errors that are not wrapped, such as the
    // complexity refusal, are compared as they are.
    EXPECT_EQ(r.error().message().substr(0, 8) == "sqlite: " ? r.error().as<qn_core::error::Sqlite>()->message
                                                              : r.error().message(),
              c.message);
    // Argument errors from qn_path must surface as SQLite errors with primary code 1, the generic
    // SQLITE_ERROR.
    if (c.message.starts_with("qn_path")) {
      ASSERT_TRUE(r.error().is<qn_core::error::Sqlite>());
      EXPECT_EQ(r.error().as<qn_core::error::Sqlite>()->primary, 1);
    }
  }
  // Without a start, a path text that parses gives no rows.
  auto none = path({}, SqlValue::text("<p>+"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(PathSql, ModesHopBoundsAndPathJson) {
  ObjectId p = iri("urn:t:p");
  // A chain 1→2→…→6 made of statements 1 to 5.
  for (int i = 1; i < 6; ++i) add(node(i), p, node(i + 1));
  auto reach = path(SqlValue::integer(nid(1)), SqlValue::text("<urn:t:p>+"));
  // With no mode given the search is REACH: each reachable node appears once, with its hop count.
  EXPECT_EQ(ends(reach), (Strs{"2@1", "3@2", "4@3", "5@4", "6@5"}));
  // Column 3 is path_json.
  EXPECT_TRUE((*reach)[0][3].is_null()) << "REACH carries no path";

  // The mode text is matched case-insensitively and with the surrounding spaces trimmed.
  auto trail = path(SqlValue::integer(nid(1)), SqlValue::text("<urn:t:p>+"), SqlValue::text(" trail "));
  ASSERT_TRUE(trail);
  EXPECT_EQ(trail->size(), 5u);
  // The first row's path: start and end node ids, and one edge with statement 1's eid, the
  // predicate id and direction "out".
  EXPECT_EQ(*(*trail)[0][3].as_text(),
            fmt::format(R"({{"nodes":[{},{}],"edges":[{{"eid":{},"p":{},"dir":"out"}}]}})", nid(1), nid(2),
                        ObjectId::make(Tag::STMT, 1).as_i64(), p.as_i64()));

  // The engine's hop limit (2 here) caps every mode but REACH: a bound within it cuts the
  // search quietly, none or a larger one fails where the cap leaves relationships to follow.
  open(1000000, 256, 2);
  // Interned again because the new store has its own term table.
  p = iri("urn:t:p");
  for (int i = 1; i < 6; ++i) add(node(i), p, node(i + 1));
  const SqlValue start = SqlValue::integer(nid(1)), plus = SqlValue::text("<urn:t:p>+");
  for (const char* mode : {"TRAIL", "ANY_SHORTEST", "ALL_SHORTEST"}) {
    // A bound of 2 equals the cap, so the search stops quietly at hops 1 and 2.
    EXPECT_EQ(ends(path(start, plus, SqlValue::text(mode), SqlValue::integer(2))), (Strs{"2@1", "3@2"})) << mode;
    // No bound, a bound of 3, and a bound past 32 bits all let the search reach the cap while 3→4
    // is still left to follow.
    for (const SqlValue& max : {SqlValue(), SqlValue::integer(3), SqlValue::integer(10000000000)}) {
      auto r = path(start, plus, SqlValue::text(mode), max);
      ASSERT_FALSE(r) << mode;
      EXPECT_TRUE(r.error().is<qn_core::error::PathLimitExceeded>()) << r.error().message();
      EXPECT_EQ(r.error().message(),
                "path search stopped at the limit of 2 hops (option pathMaxHops) with relationships left to follow; "
                "raise pathMaxHops or give the pattern an upper bound within it");
    }
  }
  // Under the cap, a search that has nothing left to follow is complete.
  EXPECT_EQ(ends(path(SqlValue::integer(nid(4)), plus, SqlValue::text("TRAIL"))), (Strs{"5@1", "6@2"}));
  // `*` with a bound of 0 yields only the empty path: the start at hop 0.
  EXPECT_EQ(ends(path(start, SqlValue::text("<urn:t:p>*"), SqlValue::text("ANY_SHORTEST"), SqlValue::integer(0))),
            (Strs{"1@0"}));
  // REACH ignores the cap: all five ends come back, reaching hop 5 under a cap of 2.
  EXPECT_EQ(ends(path(start, plus)).size(), 5u) << "REACH: no bound";
  EXPECT_EQ(ends(path(start, plus, {}, SqlValue::integer(10000000000))).size(), 5u) << "REACH: never capped";
}

TEST_F(PathSql, JoinedOnEndInSql) {
  ObjectId p = iri("urn:t:p");
  add(node(1), p, node(2));
  add(node(2), p, node(3));
  add(node(1), p, node(4));
  // The join pushes each candidate end into qn_path. Node 9 is unreachable and drops out; 3 is two
  // hops away via 2, and 4 is one hop away. ANY_SHORTEST fills path_json.
  auto r = db_->rows(
      "SELECT n.value, x.hops, x.path_json IS NOT NULL FROM rarray(?1) AS n "
      "JOIN qn_path(?2, '<urn:t:p>+', 'ANY_SHORTEST', NULL, NULL) AS x ON x.\"end\" = n.value ORDER BY n.value",
      Params(std::vector<SqlValue>{SqlValue::int_array({nid(3), nid(4), nid(9)}), SqlValue::integer(nid(1))}));
  ASSERT_TRUE(r) << qn_core::testing::message_of(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(*(*r)[0][1].as_integer(), 2);
  EXPECT_EQ(*(*r)[1][1].as_integer(), 1);
  EXPECT_EQ(*(*r)[1][2].as_integer(), 1);
  // An end constraint that is not an integer leaves the search open; the comparison drops all.
  auto text_end = db_->rows("SELECT * FROM qn_path(?1, '<urn:t:p>+') AS x WHERE x.\"end\" = 'a'",
                            Params(std::vector<SqlValue>{SqlValue::integer(nid(1))}));
  ASSERT_TRUE(text_end);
  EXPECT_TRUE(text_end->empty());
}

// A join hands the statement's object to qn_path as its end: under an expression that accepts
// the empty path, every mode must still find an end other than the start.
TEST_F(PathSql, EndPushedByAJoinUnderAStar) {
  ObjectId p = iri("urn:t:p");
  add(node(1), p, node(2));
  add(node(2), p, node(3));
  for (const char* mode : {"REACH", "TRAIL", "ANY_SHORTEST", "ALL_SHORTEST"}) {
    // The start comes from each statement's subject, so qn_path is evaluated once per outer row.
    auto r = db_->rows(
        "SELECT t.s, t.o, x.hops FROM triple AS t JOIN qn_path(t.s, '<urn:t:p>*', ?1, NULL, NULL) AS x "
        "ON x.\"end\" = t.o WHERE t.p = ?2 ORDER BY t.eid",
        Params(std::vector<SqlValue>{SqlValue::text(mode), SqlValue::integer(p.as_i64())}));
    ASSERT_TRUE(r) << mode << ": " << qn_core::testing::message_of(r);
    std::vector<std::string> got;
    for (const auto& row : *r)
      got.push_back(fmt::format("{}-{}@{}", ObjectId::from_i64(*row[0].as_integer()).payload(),
                                ObjectId::from_i64(*row[1].as_integer()).payload(), *row[2].as_integer()));
    // Only the two p-statements appear, each at hop 1. The pair 1–3 has no statement, so the join
    // never asks for it, and no zero-hop row meets t.o.
    EXPECT_EQ(got, (Strs{"1-2@1", "2-3@1"})) << mode;
  }
}

TEST_F(PathSql, TimeViewsAndRetraction) {
  ObjectId p = iri("urn:t:p");
  add(node(1), p, node(2), 1);
  add(node(2), p, node(3), 1, 2);  // retracted in transaction 2
  add(node(2), p, node(4), 3);
  auto at = [&](std::string view) {
    return ends(path(SqlValue::integer(nid(1)), SqlValue::text("<urn:t:p>+"), {}, {}, SqlValue::text(view)));
  };
  // "now" drops 2→3, retracted in transaction 2, and adds 2→4 from transaction 3. asOf/1 sees only
  // transaction 1. "history" keeps every statement ever added, and asOf/0 precedes them all.
  EXPECT_EQ(at("now"), (Strs{"2@1", "4@2"}));
  EXPECT_EQ(at("asOf/1"), (Strs{"2@1", "3@2"}));
  EXPECT_EQ(at("history"), (Strs{"2@1", "3@2", "4@2"}));
  EXPECT_EQ(at("asOf/0"), Strs{});
  EXPECT_EQ(at("asOf/1970-01-01T00:00:01.500Z"), (Strs{"2@1", "3@2"}));
  EXPECT_EQ(at("asOf/1970-01-01T00:00:00.500Z"), Strs{}) << "before the first transaction";
}

TEST_F(PathSql, RelationshipClassificationForTheWildcard) {
  ObjectId knows = iri("urn:t:knows");
  ObjectId flagged = iri("urn:t:flagged");
  ObjectId type = iri("http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
  ObjectId sys_p = iri("urn:quarnel:sys:inGraph");
  ObjectId is_edge = iri("urn:quarnel:sys:isEdge");
  add(node(1), knows, node(2));
  add(node(1), knows, ObjectId::make(Tag::INT, 5));  // literal object: not a relationship
  add(node(1), type, node(3));
  add(node(1), sys_p, node(4));
  add(node(1), flagged, node(5));
  add(flagged, is_edge, ObjectId::make(Tag::BOOL, 1));
  add(flagged, is_edge, ObjectId::make(Tag::BOOL, 0));  // the later flag wins
  // Only knows→node 2 counts as a relationship. The literal object, rdf:type, the urn:quarnel:sys:
  // predicate and flagged, whose later isEdge flag is false, are not followed.
  EXPECT_EQ(ends(path(SqlValue::integer(nid(1)), SqlValue::text("sys:anyRelationship"))), (Strs{"2@1"}));
  // An explicit link also walks statements that are not relationships.
  EXPECT_EQ(ends(path(SqlValue::integer(nid(1)), SqlValue::text("<urn:t:flagged>|sys:anyRelationship"))),
            (Strs{"2@1", "5@1"}));
}

TEST_F(PathSql, VirtualPredicatesFromAndToStatements) {
  ObjectId p = iri("urn:t:p");
  std::uint64_t e = add(node(1), p, node(2));
  std::int64_t eid = ObjectId::make(Tag::STMT, e).as_i64();
  // ^sys:subject steps from node 1 back to the statement that has it as subject, and sys:object
  // steps on to node 2, so the end is two hops away.
  auto r = path(SqlValue::integer(nid(1)), SqlValue::text("^sys:subject/sys:object"), SqlValue::text("ANY_SHORTEST"));
  EXPECT_EQ(ends(r), (Strs{"2@2"}));
  EXPECT_EQ(*(*r)[0][3].as_text(),
            fmt::format(R"({{"nodes":[{},{},{}],"edges":[{{"eid":{},"p":-9223372036854775792,"dir":"in"}},)"
                        R"({{"eid":{},"p":-9223372036854775776,"dir":"out"}}]}})",
                        nid(1), eid, nid(2), eid, eid));
  // Forward virtual hops start only from statements.
  EXPECT_EQ(ends(path(SqlValue::integer(nid(1)), SqlValue::text("sys:subject"))), Strs{});
  // From the statement itself, sys:predicate yields one row.
  EXPECT_EQ(ends(path(SqlValue::integer(eid), SqlValue::text("sys:predicate"))).size(), 1u);
}

TEST_F(PathSql, BudgetErrorPassesThroughUnchanged) {
  // A budget of 2 search states is too small for the five-hop chain.
  open(2, 256, 15);
  ObjectId p = iri("urn:t:p");
  for (int i = 1; i < 6; ++i) add(node(i), p, node(i + 1));
  auto r = path(SqlValue::integer(nid(1)), SqlValue::text("<urn:t:p>+"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<qn_core::error::PathLimitExceeded>()) << r.error().message();
  // The engine's limit error arrives as it is, without the SQLite wrapping that argument errors
  // get.
  EXPECT_EQ(r.error().message(), "path search exceeds the limit of 2 search states");
}

TEST_F(PathSql, FetcherBatchesAndSkipsWhatCannotMatch) {
  ObjectId p = iri("urn:t:p");
  std::vector<ObjectId> frontier;
  for (int i = 1; i <= 600; ++i) {
    add(node(i), p, node(i + 1000));
    frontier.push_back(node(i));
  }
  qn_core::testing::CountingExec counting(*db_);
  // The fetcher counts one query per batch: 600 frontier nodes at 256 per batch give ceil(600/256)
  // = 3 queries.
  fetch::Fetcher f(counting, qn_exec::scan::ResolvedView::now(), 256);
  // A forward letter for predicate p.
  resolve::RLetter id{resolve::RLetter::Id{p, std::nullopt}, qn_exec::path::automaton::Dir::Forward};
  auto m = f.fetch(id, frontier);
  ASSERT_TRUE(m) << qn_core::testing::message_of(m);
  EXPECT_EQ(counting.queries, 3) << "256 + 256 + 88";
  EXPECT_EQ(m->size(), 600u);
  ASSERT_EQ(m->of(node(600)).size(), 1u);
  EXPECT_EQ(m->of(node(600))[0].to, node(1600));

  counting.queries = 0;
  resolve::RLetter missing{resolve::RLetter::Missing{}, qn_exec::path::automaton::Dir::Forward};
  // A Missing letter and a frontier of literals alone both return empty without querying, since a
  // literal is never a subject.
  EXPECT_TRUE(f.fetch(missing, frontier)->empty());
  std::vector<ObjectId> literal{ObjectId::make(Tag::INT, 7)};
  EXPECT_TRUE(f.fetch(id, literal)->empty());
  EXPECT_EQ(counting.queries, 0) << "nothing to ask for";

  add(node(1), p, ObjectId::make(Tag::INT, 7));
  resolve::RLetter back{resolve::RLetter::Id{p, std::nullopt}, qn_exec::path::automaton::Dir::Backward};
  // Backward, a literal can be an object, so it is asked about: INT 7 leads back to node 1.
  auto b = f.fetch(back, literal);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->of(literal[0]).size(), 1u);
  EXPECT_EQ(b->of(literal[0])[0].to, node(1));
}

TEST_F(PathSql, FetchedNeighboursDoNotDependOnFrontierOrder) {
  ObjectId p = iri("urn:t:p");
  // Two passes, the second in reverse node order and to lower objects, so a node's index order
  // (by object) differs from its statement order.
  for (int i = 1; i <= 300; ++i) add(node(i), p, node(5000 - i));
  for (int i = 300; i >= 1; --i) add(node(i), p, node(1000 + i));
  std::vector<ObjectId> ascending;
  for (int i = 1; i <= 300; ++i) ascending.push_back(node(i));
  std::vector<ObjectId> scrambled = ascending;
  // A fixed seed keeps the shuffled order the same on every run.
  std::mt19937 rng(11);
  std::shuffle(scrambled.begin(), scrambled.end(), rng);
  resolve::RLetter id{resolve::RLetter::Id{p, std::nullopt}, qn_exec::path::automaton::Dir::Forward};
  // Batches of 64 split the 300 nodes into 5 queries, so the two orders group different nodes
  // together.
  fetch::Fetcher f(*db_, qn_exec::scan::ResolvedView::now(), 64);
  auto a = f.fetch(id, ascending);
  auto b = f.fetch(id, scrambled);
  ASSERT_TRUE(a && b);
  for (ObjectId n : ascending) {
    auto x = a->of(n);
    auto y = b->of(n);
    ASSERT_EQ(x.size(), 2u);
    // The neighbour lists are equal whatever the frontier order, and sorted by eid rather than by
    // object.
    EXPECT_EQ(std::vector<fetch::Nb>(x.begin(), x.end()), std::vector<fetch::Nb>(y.begin(), y.end()));
    EXPECT_LT(x[0].eid, x[1].eid);
    EXPECT_EQ(x[0].to, node(5000 - n.payload())) << "the first statement first, whatever its object";
  }
}

TEST_F(PathSql, AutomatonCacheKeysOnCanonicalText) {
  ObjectId p = iri("urn:quarnel:sys:p");
  add(node(1), p, node(2));
  auto run = [&](std::string_view text) {
    engine::PathRequest req{qn_core::view::TimeView::now(), std::nullopt, std::nullopt, text, node(1),
                            qn_ir::PathMode::Reach};
    return engine_->eval(*db_, req);
  };
  // sys:p expands to the same IRI that <urn:quarnel:sys:p> names, and spaces and redundant
  // parentheses vanish in canonical text. All three texts therefore share one compile.
  ASSERT_TRUE(run("sys:p+"));
  ASSERT_TRUE(run("<urn:quarnel:sys:p>+"));
  ASSERT_TRUE(run(" ( sys:p ) + "));
  EXPECT_EQ(engine_->compiles(), 1u);
  // Each refused text compiles again, so two refusals bring the count to 3.
  EXPECT_FALSE(run("<a>{0,100000}"));
  EXPECT_FALSE(run("<a>{0,100000}"));
  EXPECT_EQ(engine_->compiles(), 3u) << "a refused expression is never cached";
  // 64 new texts are used after sys:p+. sys:p+ is then the least recently used entry and is
  // evicted, so running it again makes 3 + 64 + 1 compiles.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(run(fmt::format("<urn:x:{}>", i)));
  ASSERT_TRUE(run("sys:p+"));
  EXPECT_EQ(engine_->compiles(), 3u + 64 + 1) << "the 65th text evicted the least recently used";
  // The recompiled entry still answers correctly: one row, ending at node 2.
  auto rows = run("sys:p+");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].end, node(2));
}

}  // namespace
