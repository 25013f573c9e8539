/*
 * Tests compile and StatementCache from the caller's side. A compiled program keeps its own copy
 * of the CompileCtx together with the parsed tree. A failing compile reports one message with a
 * byte-offset span. The cache hands back a tree only where the read-only and parameter checks
 * would pass again. A last test runs the deepest statements the test expects to succeed on a
 * thread with 1 MiB of stack.
 */
#include "qn-cypher/program.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <map>
#include <string>

namespace qn_cypher::program {
namespace {

TEST(Compile, ProgramCopiesTheContextAndKeepsTheTree) {
  CompileCtx ctx{.view = qn_ir::view::View::as_of_tx(7, 5000),
                 .vocab = qn_core::mapping::Vocab("urn:x:", {{"ex", "urn:ex:"}}),
                 .writable = false};
  // `unused` names a parameter the text never uses, while `k` is the one it needs.
  const value::CypherMap params = {{"k", std::int64_t{1}}, {"unused", value::CypherValue()}};  // extra names are fine
  auto program = compile("MATCH (n) WHERE n.k = $k RETURN n", params, ctx);
  ASSERT_TRUE(program) << program.error().message();
  // Changing the caller's ctx after compile must not reach the program, so program->ctx still
  // reads writable false.
  ctx.writable = true;  // the program holds its own copy
  EXPECT_FALSE(program->ctx.writable);
  EXPECT_EQ(program->ctx.view, qn_ir::view::View::as_of_tx(7, 5000));
  EXPECT_EQ(program->ctx.vocab.namespace_iri(), "urn:x:");
  ASSERT_EQ(program->query->singles.size(), 1u);
  // Two clauses, MATCH with its WHERE and then RETURN.
  EXPECT_EQ(program->query->singles[0].clauses.size(), 2u);
}

TEST(Compile, FirstErrorWins) {
  const value::CypherMap none;
  struct Case {
    const char* text;
    bool writable;
    const char* message;
    std::uint64_t at;
  };
  // `at` is the byte offset where the reported span starts, e.g. `RETURN` in the first text
  // follows the 9 bytes of `MATCH (n `. The read-only refusal points at offset 0 although `$k` is
  // missing there too, so it wins over the parameter check.
  const Case cases[] = {
      {"MATCH (n RETURN n", true, "expected `)`, found `RETURN`", 9},  // the parser's diagnostic
      {"MATCH (n) RETURN n.k = $k", true, "missing parameter `$k`", 23},
      {"CREATE (n) RETURN $k", false, "CREATE on a read-only view", 0},  // before the checks
      {"MATCH (n) CALL { RETURN m AS x } RETURN x", true, "variable `m` is not defined", 24},
  };
  for (const auto& c : cases) {
    // Only writable is set; view and vocab take CompileCtx defaults, and no parameters are given.
    auto r = compile(c.text, none, CompileCtx{.writable = c.writable});
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
    ASSERT_TRUE(r.error().span()) << c.text;
    EXPECT_EQ(r.error().span()->start, c.at) << c.text;
  }
}

// A kept statement is reused only where a compile would accept it: the writable flag and the
// parameter names are part of what was checked. A hit shares the tree but takes the caller's
// context.
TEST(StatementCache, ReusesATreeOnlyWhereTheChecksWouldPassAgain) {
  StatementCache cache(8);
  const std::string_view text = "CREATE (n {k: $k}) RETURN n";
  const value::CypherMap with_k = {{"k", std::int64_t{1}}}, none;
  // Yields "ok" or the error message, so a cached answer can be compared with a fresh one as text.
  auto outcome = [&](const value::CypherMap& params, bool writable) -> std::string {
    auto r = cache.compile(text, params, CompileCtx{.writable = writable});
    return r ? "ok" : r.error().message();
  };
  // Round 0 fills the cache and round 1 must give the same three answers, so the earlier success
  // must not turn the read-only or missing-parameter call into "ok".
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(outcome(with_k, true), "ok");
    EXPECT_EQ(outcome(with_k, false), "CREATE on a read-only view");
    EXPECT_EQ(outcome(none, true), "missing parameter `$k`");
  }
  auto first = cache.compile(text, with_k, CompileCtx{.writable = true});
  // Another value of another type under the same name still hits, and the view comes from this
  // call's ctx.
  auto second = cache.compile(text, {{"k", std::string("other value")}},
                              CompileCtx{.view = qn_ir::view::View::history(), .writable = true});
  ASSERT_TRUE(first && second);
  // Equal pointers mean both programs share one parsed tree.
  EXPECT_EQ(first->query, second->query);
  EXPECT_EQ(second->ctx.view, qn_ir::view::View::history());
  // The first call left view at its default, which equals View::now().
  EXPECT_EQ(first->ctx.view, qn_ir::view::View::now());
}

// The deepest statements the parser accepts also pass the checks on a thread with 1 MiB of
// stack (Python's threads get at least that much): the checks recurse along the same tree.
TEST(Compile, DeepestStatementsFitInOneMebibyteOfStack) {
  // Static because body must stay captureless to convert to the function pointer pthread_create
  // takes; the thread reaches texts and outcomes through these.
  static std::vector<std::string> texts;
  static std::vector<std::string> outcomes;
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // Each text nests one construct deeply: 199 brackets or calls, 499 minus signs, property steps
  // or additions, 99 EXISTS bodies, or 8 CALL subqueries.
  texts = {
      "RETURN " + repeat("[", 199) + "1" + repeat("]", 199),
      "RETURN " + repeat("-", 499) + "1",
      "RETURN " + repeat("abs(", 199) + "1" + repeat(")", 199),
      "WITH {} AS m RETURN m" + repeat(".a", 499),
      "RETURN 1" + repeat(" + 1", 499) + " AS x ORDER BY x",
      "MATCH (n) RETURN DISTINCT n.k AS k ORDER BY " + repeat("-", 490) + "n.j",
      "MATCH (n) WHERE " + repeat("EXISTS { MATCH (n) WHERE ", 99) + "true" + repeat(" }", 99) + " RETURN n",
      "MATCH (n) RETURN count(*) AS c ORDER BY " + repeat("[", 199) + "c" + repeat("]", 199),
      repeat("CALL { ", 8) + "RETURN " + repeat("-", 30) + "1 AS x" + repeat(" }", 8) + " RETURN 1",
  };
  // Pre-filled so an entry the thread never reached shows as "not run".
  outcomes.assign(texts.size(), "not run");
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 1 << 20 bytes is 1 MiB.
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  auto body = [](void*) -> void* {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      auto r = compile(texts[i], {}, CompileCtx{});
      outcomes[i] = r ? "ok" : r.error().message();
    }
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, nullptr), 0);
  // Joining before reading outcomes makes the thread's writes visible here.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  // Case 5 is expected to stop at the scope check, with `n` undefined in the ORDER BY that follows
  // RETURN DISTINCT, after the deep expression was handled without running out of stack.
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(outcomes[i], i == 5 ? "variable `n` is not defined" : "ok") << i;
}

}  // namespace
}  // namespace qn_cypher::program
