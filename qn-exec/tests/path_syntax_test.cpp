/*
 * Tests the path text parser and the canonical printer. They check tree shape under precedence,
 * and canonical text that parses back to the same tree without consulting the vocabulary. They
 * also check error text with line and column, which names trigger a vocabulary lookup, refusal of
 * links that cannot be written, the nesting depth bound, and ast::nullable. TestVocab is both
 * VocabSource and NameResolver. vocab() counts its calls and can be made to fail; otherwise it
 * returns the object itself. It knows the prefixes rdfs and v, and places bare names under kV.
 */
#include "qn-exec/path/syntax.h"

#include <gtest/gtest.h>

#include "qn-exec/path/ast.h"
#include "qn-ir/display.h"

namespace qn_exec::path {
namespace {

using qn_ir::PathExpr;
using qn_ir::display::path_text_canonical;

// The namespace of bare names and of the v: prefix.
constexpr std::string_view kV = "urn:quarnel:v:";

// A vocabulary with the default namespace and the prefix rdfs; counts how often it is asked.
class TestVocab final : public syntax::VocabSource, public syntax::NameResolver {
 public:
  qn_core::Result<const syntax::NameResolver*> vocab() override {
    // Counted before the failure check, so failed requests count too.
    ++asked;
    if (fail) return qn_core::fail(qn_core::error::Unsupported{"no vocabulary"});
    return this;
  }
  std::optional<std::string> prefix_iri(std::string_view prefix) const override {
    if (prefix == "rdfs") return "http://www.w3.org/2000/01/rdf-schema#";
    if (prefix == "v") return std::string(kV);
    return std::nullopt;
  }
  std::string resolve_bare(std::string_view name) const override {
    std::string out(kV);
    // Only spaces are encoded; every other character is copied as it is.
    for (char c : name) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
  }
  int asked = 0;
  bool fail = false;
};

PathExpr v(std::string_view local) { return PathExpr::iri(std::string(kV) + std::string(local)); }

// Uses a fresh vocabulary each time. On failure it returns a placeholder IRI, so the caller's
// comparison still runs after the EXPECT records the error.
PathExpr parse_ok(std::string_view text) {
  TestVocab vocab;
  auto r = syntax::parse(text, vocab);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message());
  return r ? *r : PathExpr::iri("<failed>");
}

std::string canonical(std::string_view text) {
  auto t = path_text_canonical(parse_ok(text));
  EXPECT_TRUE(t) << text;
  return t ? *t : "<failed>";
}

TEST(PathSyntax, StructureFollowsPrecedence) {
  // | binds loosest, then /, then prefix ^, with postfix operators tightest. So ^a* is ^(a*), a*+
  // nests as (a*)+, and a{007} reads as 7. sys: and qn: expand to urn:quarnel: IRIs without the
  // vocabulary, and %41 is kept undecoded.
  EXPECT_EQ(parse_ok("a/b|c"), PathExpr::alt({PathExpr::seq({v("a"), v("b")}), v("c")}));
  EXPECT_EQ(parse_ok("a/(b|c)"), PathExpr::seq({v("a"), PathExpr::alt({v("b"), v("c")})}));
  EXPECT_EQ(parse_ok("a|b|c"), PathExpr::alt({v("a"), v("b"), v("c")}));
  EXPECT_EQ(parse_ok("^a*"), PathExpr::inverse_of(PathExpr::zero_or_more(v("a"))));
  EXPECT_EQ(parse_ok("(^a)*"), PathExpr::zero_or_more(PathExpr::inverse_of(v("a"))));
  EXPECT_EQ(parse_ok("^^a"), PathExpr::inverse_of(PathExpr::inverse_of(v("a"))));
  EXPECT_EQ(parse_ok("a*+"), PathExpr::one_or_more(PathExpr::zero_or_more(v("a"))));
  EXPECT_EQ(parse_ok("a{2}"), PathExpr::repeat(v("a"), 2, 2));
  EXPECT_EQ(parse_ok("a{2,}"), PathExpr::repeat(v("a"), 2, std::nullopt));
  EXPECT_EQ(parse_ok(" a { 2 , 5 } "), PathExpr::repeat(v("a"), 2, 5));
  EXPECT_EQ(parse_ok("a{007}"), PathExpr::repeat(v("a"), 7, 7));
  EXPECT_EQ(parse_ok("<>"), PathExpr::iri(""));
  EXPECT_EQ(parse_ok("<a b>"), PathExpr::iri("a b"));
  EXPECT_EQ(parse_ok("sys:subject"), PathExpr::iri("urn:quarnel:sys:subject"));
  EXPECT_EQ(parse_ok("qn:a:b"), PathExpr::iri("urn:quarnel:qn:a:b"));
  EXPECT_EQ(parse_ok("rdfs:label"), PathExpr::iri("http://www.w3.org/2000/01/rdf-schema#label"));
  EXPECT_EQ(parse_ok("knows"), v("knows"));
  EXPECT_EQ(parse_ok("caf\u00e9-x.y_z%41"), v("caf\u00e9-x.y_z%41"));
}

TEST(PathSyntax, CanonicalTexts) {
  // Names found through the vocabulary print as full <iri>. sys: and qn: IRIs are shortened only
  // when their local part can stand bare, so a—b and a%20b stay bracketed. {3,3} prints as {3}.
  // Left-nested alternatives keep their parentheses so they parse back to the same tree.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a/b|c", "<urn:quarnel:v:a>/<urn:quarnel:v:b>|<urn:quarnel:v:c>"},
      {"sys:a/(sys:b|sys:c)", "sys:a/(sys:b|sys:c)"},
      {"(sys:a/sys:b)|sys:c", "sys:a/sys:b|sys:c"},
      {"^sys:a*", "^sys:a*"},
      {"(^sys:a)*", "(^sys:a)*"},
      {"^(^sys:a)", "^(^sys:a)"},
      {"^(sys:a/sys:b)", "^(sys:a/sys:b)"},
      {"(sys:a|sys:b)+", "(sys:a|sys:b)+"},
      {"sys:a*+", "sys:a*+"},
      {"sys:a{2}", "sys:a{2}"},
      {"sys:a{2,}", "sys:a{2,}"},
      {"sys:a{ 2 , 5 }", "sys:a{2,5}"},
      {"sys:a{3,3}", "sys:a{3}"},
      {"((sys:a|sys:b)|sys:c)", "(sys:a|sys:b)|sys:c"},
      {"sys:subject", "sys:subject"},
      {"qn:txAdded?", "qn:txAdded?"},
      {"xsd:string", "xsd:string"},
      {"rdf:type", "rdf:type"},
      {"<urn:quarnel:sys:a.b>", "<urn:quarnel:sys:a.b>"},
      {"<urn:quarnel:sys:>", "<urn:quarnel:sys:>"},
      {"<urn:quarnel:sys:\u00e9t\u00e92>", "sys:\u00e9t\u00e92"},
      {"<urn:quarnel:qn:x\u00b2\u2167>", "qn:x\u00b2\u2167"},
      {"<urn:quarnel:qn:a\u2014b>", "<urn:quarnel:qn:a\u2014b>"},
      {"<urn:quarnel:qn:a%20b>", "<urn:quarnel:qn:a%20b>"},
      {"rdfs:label", "<http://www.w3.org/2000/01/rdf-schema#label>"},
      {"knows", "<urn:quarnel:v:knows>"},
      {"v:knows", "<urn:quarnel:v:knows>"},
      {"<a b>", "<a b>"},
  };
  for (auto [text, want] : cases) {
    auto got = canonical(text);
    EXPECT_EQ(got, want) << text;
    // The canonical text parses, without the vocabulary, back to the same expression.
    TestVocab vocab;
    // A fresh vocabulary must stay unasked while the canonical text is parsed back.
    auto again = syntax::parse(got, vocab);
    ASSERT_TRUE(again) << got;
    EXPECT_EQ(*again, parse_ok(text)) << text;
    EXPECT_EQ(vocab.asked, 0) << got;
  }
}

TEST(PathSyntax, NonCanonicalTextMayUseV) {
  // With false, the printer may shorten to the v: prefix.
  auto t = qn_ir::display::text(v("knows"), false);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, "v:knows");
}

TEST(PathSyntax, NonIriLinkUsesItsLexicalForm) {
  // A non-IRI link prints its lexical form inside brackets: integer 5 becomes <5>.
  auto t = path_text_canonical(PathExpr::link(qn_core::Value::integer(5)));
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, "<5>");
}

// Line and column start at 1 and mark where the parser reports the fault. In "a{3,2}" that is the
// brace at column 2.
struct ErrorCase {
  std::string_view text;
  std::string_view message;
  std::uint64_t line;
  std::uint64_t column;
};

TEST(PathSyntax, ErrorsCarryMessageAndPosition) {
  // 4294967296 is one past the largest 32-bit unsigned value, so it fails like a non-number.
  const ErrorCase cases[] = {
      {"", "unexpected end of path", 1, 1},
      {"   ", "unexpected end of path", 1, 4},
      {"a b", "unexpected `b`", 1, 3},
      {"a\n  )", "unexpected `)`", 2, 3},
      {"a \u00e9", "unexpected `\u00e9`", 1, 3},
      {"\u00e9\u00e9 |\n!", "expected a predicate, found `!`", 2, 1},
      {"(a", "expected `)`", 1, 3},
      {"(a b", "expected `)`", 1, 4},
      {"a|", "unexpected end of path", 1, 3},
      {"!a", "expected a predicate, found `!`", 1, 1},
      {"a/*", "expected a predicate, found `*`", 1, 3},
      {"<abc", "unterminated `<iri>`", 1, 1},
      {"x/ <abc", "unterminated `<iri>`", 1, 4},
      {"a{3,2}", "repetition maximum below minimum 3", 1, 2},
      {"a{,2}", "expected a number", 1, 3},
      {"a{ x}", "expected a number", 1, 4},
      {"a{4294967296}", "expected a number", 1, 3},
      {"a{-1}", "expected a number", 1, 3},
      {"a{2", "expected `}`", 1, 4},
      {"a{2,3 x", "expected `}`", 1, 7},
      {"foo:bar", "unknown prefix `foo`", 1, 1},
      {"a/ :b", "expected a predicate, found `:`", 1, 4},
  };
  for (const auto& c : cases) {
    TestVocab vocab;
    auto r = syntax::parse(c.text, vocab);
    ASSERT_FALSE(r) << c.text;
    const auto* p = r.error().as<qn_core::error::Parse>();
    ASSERT_NE(p, nullptr) << c.text;
    EXPECT_EQ(p->language, qn_core::error::Language::Path);
    EXPECT_EQ(p->text, c.message) << c.text;
    ASSERT_TRUE(p->position) << c.text;
    EXPECT_EQ(p->position->line, c.line) << c.text;
    EXPECT_EQ(p->position->column, c.column) << c.text;
  }
}

TEST(PathSyntax, VocabularyIsAskedOnlyForNamesThatNeedIt) {
  TestVocab vocab;
  // sys:, qn:, rdf:, xsd: and <iri> names need no vocabulary.
  ASSERT_TRUE(syntax::parse("sys:a/qn:b/rdf:type/xsd:int/<urn:x>", vocab));
  EXPECT_EQ(vocab.asked, 0);
  // The vocabulary is asked once per name that needs it (a, rdfs:b and c), with no caching inside
  // a parse.
  ASSERT_TRUE(syntax::parse("a/rdfs:b/c", vocab));
  EXPECT_EQ(vocab.asked, 3);

  TestVocab broken;
  broken.fail = true;
  // The vocabulary error passes through unchanged for a text that contains a bare name.
  auto r = syntax::parse("sys:a/b", broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unsupported: no vocabulary");
}

TEST(PathSyntax, LinkThatCannotBeWrittenIsRefused) {
  // A ">" inside the IRI would end the <...> form early and change the expression.
  for (auto iri : {"urn:a>b", ">", "urn:x> | <urn:y"}) {
    auto t = path_text_canonical(PathExpr::seq({PathExpr::iri("urn:ok"), PathExpr::iri(iri)}));
    ASSERT_FALSE(t) << iri;
    EXPECT_TRUE(t.error().is<qn_core::error::InvalidQuery>());
    EXPECT_EQ(t.error().message(),
              "invalid query: path link `" + std::string(iri) + "` holds `>` and has no path text");
  }
  // A typed string link that contains > is refused as well.
  auto typed = path_text_canonical(PathExpr::link(qn_core::Value::str("a>b")));
  EXPECT_FALSE(typed);
}

TEST(PathSyntax, NestingDepthIsBounded) {
  const std::size_t limit = qn_ir::display::kMaxPathDepth;
  // Far past the limit, every nesting form fails cleanly instead of exhausting the stack.
  const std::size_t huge = 100000;
  // Each nesting form (parentheses, ^, postfix operators, repeats, and an unclosed run of
  // parentheses) must stop at the depth limit.
  const std::string texts[] = {
      std::string(huge, '(') + "a" + std::string(huge, ')'),
      std::string(huge, '^') + "a",
      "a" + std::string(huge, '*'),
      "a" + [&] { std::string s; for (std::size_t i = 0; i < huge; ++i) s += "{1}"; return s; }(),
      std::string(huge, '(') + "a",
  };
  for (const auto& text : texts) {
    TestVocab vocab;
    auto r = syntax::parse(text, vocab);
    ASSERT_FALSE(r) << text.substr(0, 20);
    ASSERT_TRUE(r.error().is<qn_core::error::Parse>());
    EXPECT_EQ(r.error().as<qn_core::error::Parse>()->text,
              "path expression nests deeper than " + std::to_string(limit) + " levels");
  }
  // At the limit, the text parses and prints back.
  for (const auto& text : {std::string(limit - 1, '^') + "sys:a", "sys:a" + std::string(limit - 1, '+'),
                           std::string(limit, '(') + "sys:a" + std::string(limit, ')')}) {
    TestVocab vocab;
    auto r = syntax::parse(text, vocab);
    ASSERT_TRUE(r) << r.error().message();
    auto t = path_text_canonical(*r);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(*syntax::parse(*t, vocab), *r);
  }
  // Trees built elsewhere are refused by the printer past the limit.
  PathExpr deep = PathExpr::iri("urn:a");
  // limit + 1 zero_or_one wrappers, built directly with no parser to stop them.
  for (std::size_t i = 0; i < limit + 1; ++i) deep = PathExpr::zero_or_one(std::move(deep));
  EXPECT_FALSE(path_text_canonical(deep));
}

TEST(PathAst, Nullable) {
  const std::pair<std::string_view, bool> cases[] = {
      {"a?", true},  {"a*", true},  {"a{0,3}", true}, {"a?/b*", true}, {"^a*", true},
      {"a", false},  {"a+", false}, {"a|b", false},   {"a{1,}", false}, {"a*|b", true},
      {"a*+", true}, {"a{2}", false},
  };
  // A text is nullable when it can match the empty path. For example, a*+ and a*|b are nullable
  // but a{2} is not.
  for (auto [text, want] : cases) EXPECT_EQ(ast::nullable(parse_ok(text)), want) << text;
  // An empty sequence matches the empty path. An empty alternative has no branch, so it matches
  // nothing.
  EXPECT_TRUE(ast::nullable(PathExpr::seq({})));
  EXPECT_FALSE(ast::nullable(PathExpr::alt({})));
}

}  // namespace
}  // namespace qn_exec::path
