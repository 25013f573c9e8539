#include <gtest/gtest.h>

#include "qn-exec/path/automaton.h"
#include "qn-exec/tests/path_test_graph.h"

namespace {

using namespace qn_exec::path::automaton;
using path_test::dfa_of;
using qn_ir::PathExpr;

std::string show(const Letter& l) {
  std::string out;
  switch (l.kind) {
    case Letter::Kind::Iri: out = l.iri + (l.rel ? (*l.rel ? "+rel" : "-rel") : ""); break;
    case Letter::Kind::OtherRelationship: out = "other"; break;
    case Letter::Kind::Subject: out = "subject"; break;
    case Letter::Kind::Object: out = "object"; break;
    case Letter::Kind::Predicate: out = "predicate"; break;
  }
  return out + (l.dir == Dir::Forward ? ">" : "<");
}

std::vector<std::string> letters_of(std::string_view text) {
  std::vector<std::string> out;
  for (const Letter& l : dfa_of(text).letters) out.push_back(show(l));
  return out;
}

// Whether the DFA accepts the letter sequence (letters named as `show` names them).
bool accepts(const Dfa& d, const std::vector<std::string>& word) {
  std::uint32_t st = 0;
  for (const auto& w : word) {
    auto it = std::find_if(d.letters.begin(), d.letters.end(), [&](const Letter& l) { return show(l) == w; });
    if (it == d.letters.end()) return false;
    auto li = static_cast<std::uint32_t>(it - d.letters.begin());
    bool moved = false;
    for (auto [l, t] : d.trans[st])
      if (l == li) {
        st = t;
        moved = true;
      }
    if (!moved) return false;
  }
  return d.accept[st];
}

TEST(PathAutomaton, EmptySequenceMatchesOnlyTheEmptyPath) {
  auto nfa = Nfa::compile(PathExpr::seq({}));
  ASSERT_TRUE(nfa);
  EXPECT_EQ(nfa->states.size(), 1u);
  EXPECT_EQ(nfa->start, nfa->accept);
  auto d = Dfa::from_nfa(*nfa);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->size(), 1u);
  EXPECT_TRUE(d->letters.empty());
  EXPECT_TRUE(d->accept[0]);
}

TEST(PathAutomaton, InverseOfSequenceReversesAndFlips) {
  Dfa d = dfa_of("^(<a>/<b>)");
  EXPECT_EQ(letters_of("^(<a>/<b>)"), (std::vector<std::string>{"a<", "b<"}));
  EXPECT_TRUE(accepts(d, {"b<", "a<"}));
  EXPECT_FALSE(accepts(d, {"a<", "b<"}));
  // Two inverses cancel.
  EXPECT_EQ(letters_of("^^<a>"), (std::vector<std::string>{"a>"}));
}

TEST(PathAutomaton, AlphabetOrderAndWildcardSplit) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"<b>/<a>/^<a>", {"a>", "a<", "b>"}},
      {"<ab>|<a>|<b>", {"a>", "ab>", "b>"}},
      {"<a>|^<b>|sys:anyRelationship", {"a-rel>", "a+rel>", "b-rel<", "b+rel<", "other>"}},
      {"^sys:anyRelationship/sys:anyRelationship", {"other>", "other<"}},
      {"<urn:quarnel:sys:relationshipOf:a>|^<urn:quarnel:sys:relationshipOf:b>", {"a+rel>", "b+rel<"}},
      {"<a>|<urn:quarnel:sys:relationshipOf:a>", {"a-rel>", "a+rel>"}},
      {"sys:predicate|^sys:object|sys:subject|<z>", {"z>", "subject>", "object<", "predicate>"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(letters_of(text), want) << text;
}

TEST(PathAutomaton, WildcardMovesOnEveryRelationshipHop) {
  Dfa d = dfa_of("<p>|sys:anyRelationship");
  EXPECT_TRUE(accepts(d, {"p-rel>"}));  // through the p branch only
  EXPECT_TRUE(accepts(d, {"p+rel>"}));
  EXPECT_TRUE(accepts(d, {"other>"}));
  Dfa w = dfa_of("sys:anyRelationship/<p>");
  EXPECT_TRUE(accepts(w, {"p+rel>", "p-rel>"}));
  EXPECT_FALSE(accepts(w, {"p-rel>", "p-rel>"}));  // a non-relationship p hop is not a wildcard hop
}

TEST(PathAutomaton, RelationshipsOfOnePredicateMoveOnItsRelationshipHopsAlone) {
  Dfa d = dfa_of("<urn:quarnel:sys:relationshipOf:p>/<p>");
  EXPECT_TRUE(accepts(d, {"p+rel>", "p-rel>"}));
  EXPECT_TRUE(accepts(d, {"p+rel>", "p+rel>"}));
  EXPECT_FALSE(accepts(d, {"p-rel>", "p-rel>"}));
}

TEST(PathAutomaton, RepeatBuildsExactStateCounts) {
  const std::pair<PathExpr, std::size_t> cases[] = {
      {PathExpr::repeat(PathExpr::iri("a"), 2, 2), 6},             // start, two copies, fin
      {PathExpr::repeat(PathExpr::iri("a"), 0, std::nullopt), 5},  // start, star fragment of one copy
      {PathExpr::repeat(PathExpr::iri("a"), 1, 3), 8},
      {PathExpr::alt({PathExpr::iri("a"), PathExpr::iri("b")}), 6},
  };
  for (const auto& [expr, states] : cases) {
    auto nfa = Nfa::compile(expr);
    ASSERT_TRUE(nfa);
    EXPECT_EQ(nfa->states.size(), states);
  }
  Dfa d = dfa_of("<a>{2,3}");
  EXPECT_FALSE(accepts(d, {"a>"}));
  EXPECT_TRUE(accepts(d, {"a>", "a>"}));
  EXPECT_TRUE(accepts(d, {"a>", "a>", "a>"}));
  EXPECT_FALSE(accepts(d, {"a>", "a>", "a>", "a>"}));
  EXPECT_TRUE(accepts(dfa_of("<a>{2,}"), {"a>", "a>", "a>", "a>"}));
}

TEST(PathAutomaton, NonIriLinkUsesItsLexicalForm) {
  auto d = Dfa::compile(PathExpr::link(qn_core::Value::integer(42)));
  ASSERT_TRUE(d);
  ASSERT_EQ(d->letters.size(), 1u);
  EXPECT_EQ(d->letters[0].iri, "42");
}

TEST(PathAutomaton, LimitsRefuseTooComplexExpressions) {
  // 4096 DFA states compile, 4097 do not; the NFA limit is 200000 states.
  EXPECT_EQ(dfa_of("<a>{0,4095}").size(), 4096u);
  path_test::NoVocab nv;
  for (std::string_view text : {"<a>{0,4096}", "<a>{0,100000}", "(<a>|<b>)*/<a>/(<a>|<b>){11}",
                                // few states but large state sets: refused by the work bound
                                "(<a>?){4000}"}) {
    auto e = qn_exec::path::syntax::parse(text, nv);
    ASSERT_TRUE(e) << text;
    auto d = Dfa::compile(*e);
    ASSERT_FALSE(d) << text;
    EXPECT_EQ(d.error().message(), "unsupported: path expression too complex") << text;
  }
  EXPECT_EQ(dfa_of("(<a>?){400}").size(), 401u);
}

TEST(PathAutomaton, DeepNestingIsRefusedNotOverflowed) {
  PathExpr e = PathExpr::iri("a");
  for (int i = 0; i < 5000; ++i) e = PathExpr::inverse_of(std::move(e));
  auto d = Dfa::compile(e);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "unsupported: path expression too complex");
}

}  // namespace

namespace {

// The state reached from the start over `n` hops of the automaton's first letter.
std::uint32_t after(const Dfa& d, int n) {
  std::uint32_t st = 0;
  for (int i = 0; i < n; ++i) st = d.trans[st].front().second;
  return st;
}

}  // namespace

// A state covers another when every continuation the other accepts it accepts too: a bounded
// repetition's earlier counts cover its later ones, except where a lower bound is still ahead.
TEST(PathAutomaton, CoveringStates) {
  struct Case {
    const char* text;
    int a, b;  // states after a and after b hops
    bool covers;
  };
  const Case cases[] = {
      {"<a>{1,3}", 1, 2, true},   {"<a>{1,3}", 1, 3, true},   {"<a>{1,3}", 2, 1, false},
      {"<a>{1,3}", 0, 1, false},  // only the later state accepts the empty rest
      {"<a>{2,4}", 1, 2, false},  {"<a>{2,4}", 2, 3, true},   {"<a>{2,4}", 1, 3, false},
      {"(<a>|^<a>){1,3}", 1, 2, true},
      {"<a>/<b>?", 1, 2, true},  // after a: b or nothing; after a/b: nothing
      {"<a>+", 1, 0, true},      {"<a>+", 0, 1, false},
  };
  for (const Case& c : cases) {
    Dfa d = dfa_of(c.text);
    EXPECT_EQ(d.covers(after(d, c.a), after(d, c.b)), c.covers) << c.text << " " << c.a << " " << c.b;
  }
  EXPECT_TRUE(dfa_of("<a>/<b>").cover.empty());
}
