/*
 * Tests the prepass and the helpers around it. The prepass lifts USE time selections and MATCH
 * modes out of the text, records them with byte offsets and overwrites them with spaces of the
 * same length, so every later offset still points into the original text. Subquery extraction and
 * the adapter's text access are checked under the same rule.
 */
#include "qn-cypher/parse/prepass.h"

#include <gtest/gtest.h>

#include "qn-cypher/parse/adapter.h"
#include "qn-cypher/parse/subq.h"

namespace qn_cypher::parse {
namespace {

TEST(Prepass, RecordsAndBlanksUse) {
  const std::string text = "USE AS OF 5 VALID AT date('2024-01-01') MATCH (n) RETURN n";
  auto p = prepass::run_in(text, false);
  ASSERT_TRUE(p) << p.error().message();
  // The 39-byte USE clause and the space after it become 40 spaces, so MATCH stays at byte 40,
  // which is the recorded key; start is where USE itself begins.
  EXPECT_EQ(p->text, std::string(40, ' ') + "MATCH (n) RETURN n");
  ASSERT_EQ(p->exts.size(), 1u);
  EXPECT_EQ(p->exts[0].start, 0u);
  EXPECT_EQ(p->exts[0].key, 40u);
  // The selection runs from USE to the closing parenthesis of date(...), bytes 0 to 39. The VALID
  // AT argument alone is bytes 21 to 39, and the AS OF value is bytes 10 to 11.
  EXPECT_EQ(p->exts[0].sel.span, (span::Span{0, 39}));
  ASSERT_TRUE(p->exts[0].sel.valid);
  EXPECT_EQ(p->exts[0].sel.valid->span, (span::Span{21, 39}));
  const auto& as_of = std::get<ast::TxSel::AsOf>(*p->exts[0].sel.tx);
  EXPECT_EQ(std::get<ast::TimeArg::Integer>(as_of.arg.kind).value, 5);
  EXPECT_EQ(as_of.arg.span, (span::Span{10, 11}));
}

TEST(Prepass, ConvertedParameters) {
  using As = ast::TimeArg::Parameter::As;
  const std::string text = "USE AS OF datetime($`a b`) VALID AT date($d) RETURN 1";
  auto p = prepass::run_in(text, false);
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_EQ(p->exts.size(), 1u);
  const auto& sel = p->exts[0].sel;
  const auto& tx = std::get<ast::TimeArg::Parameter>(std::get<ast::TxSel::AsOf>(*sel.tx).arg.kind);
  EXPECT_EQ(tx.name, "a b");
  // The wrapper around a parameter is recorded as its As value, and a backtick-quoted parameter
  // name is stored without backticks.
  EXPECT_EQ(tx.as, As::DateTime);
  const auto& valid = std::get<ast::TimeArg::Parameter>(sel.valid->kind);
  EXPECT_EQ(valid.name, "d");
  EXPECT_EQ(valid.as, As::Date);
  EXPECT_EQ(sel.valid->span, (span::Span{36, 44}));
  // Only a parameter or a string stands inside: an expression is refused.
  EXPECT_FALSE(prepass::run_in("USE VALID AT date($d + 1) RETURN 1", false));
}

TEST(Prepass, MatchModes) {
  const std::string text = "MATCH (a) OPTIONAL MATCH REPEATABLE ELEMENTS (b) MATCH different relationships (c) MATCH other (d)";
  auto p = prepass::run_in(text, false);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->modes.size(), 2u);
  // A mode is recorded at the offset where its clause begins, OPTIONAL included: 10 for the
  // OPTIONAL MATCH and 49 for the later MATCH.
  EXPECT_EQ(p->modes[0], (std::pair<std::uint64_t, ast::MatchMode>{10, ast::MatchMode::RepeatableElements}));
  EXPECT_EQ(p->modes[1], (std::pair<std::uint64_t, ast::MatchMode>{49, ast::MatchMode::DifferentRelationships}));
  // Mode words match in any case and are blanked to equal length; `MATCH other` records nothing
  // and stays as written.
  EXPECT_EQ(p->text, "MATCH (a) OPTIONAL MATCH                     (b) MATCH                         (c) MATCH other (d)");
}

TEST(Prepass, UsePositions) {
  // At the start, after UNION [ALL], inside `CALL {` and after an importing WITH of a body.
  auto p = prepass::run_in("WITH a, b USE HISTORY RETURN a UNION ALL USE AS OF 1 RETURN 1", true);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->exts.size(), 2u);
  // These are the offsets of each USE: 10, just after the importing WITH, and 41, after UNION ALL.
  EXPECT_EQ(p->exts[0].start, 10u);
  EXPECT_EQ(p->exts[1].start, 41u);
  // Elsewhere a USE stays for the parser.
  auto q = prepass::run_in("MATCH (n) USE HISTORY RETURN n", false);
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->exts.empty());
  // A top-level statement has no importing WITH.
  auto r = prepass::run_in("WITH a USE HISTORY RETURN a", false);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->exts.empty());
}

TEST(Prepass, Unquote) {
  EXPECT_EQ(prepass::unquote("'a\\'b'"), "a'b");
  // A backslash keeps the next character literally, so \n yields n rather than a newline; in the
  // last case the backslash has nothing after it and is dropped.
  EXPECT_EQ(prepass::unquote("\"a\\nb\""), "anb");
  EXPECT_EQ(prepass::unquote("'a\\\\'"), "a\\");
  EXPECT_EQ(prepass::unquote("'ab\\'"), "ab");
}

TEST(Subq, MaskKeepsLength) {
  EXPECT_EQ(subq::mask("abcdef", 0, 6), "abcdef");
  EXPECT_EQ(subq::mask("abcdef", 2, 4), "  cd  ");
  // A broken sequence is blanked byte by byte, so nothing after it moves.
  const std::string broken = "a\xe2\x82 b\xc3\xa9";
  EXPECT_EQ(subq::mask(broken, 0, broken.size()), broken);
  // Over the whole range the broken sequence comes back unchanged. From byte 1 it is blanked too,
  // one space per byte, so b stays at byte 4.
  EXPECT_EQ(subq::mask(broken, 1, broken.size()), "    b\xc3\xa9");
}

TEST(Subq, PlaceholderWidth) {
  // Subquery 10 needs a 16-byte placeholder: the written `CALL {RETURN 1}` (15 bytes) is too short.
  std::string text;
  // Ten copies of the 16-byte `CALL {RETURN 1} ` put the next subquery at byte 160, and its
  // 15-byte written form ends at 175.
  for (int i = 0; i < 10; ++i) text += "CALL {RETURN 1} ";
  auto ok = adapter::parse_range(text + "RETURN 1", 0, text.size() + 8);
  ASSERT_TRUE(ok) << ok.error().message();
  text += "CALL {RETURN 1} RETURN 1";
  auto too_short = adapter::parse_range(text, 0, text.size());
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error().message(), "subquery too short");
  EXPECT_EQ(too_short.error().span(), (span::Span{160, 175}));
  auto extracted = subq::extract("CALL { RETURN 1 } RETURN 1", "CALL { RETURN 1 } RETURN 1");
  ASSERT_TRUE(extracted);
  // The 17 written bytes become the 15-byte placeholder call plus two spaces, so RETURN stays at
  // byte 18.
  EXPECT_EQ(extracted->text, "CALL __qn_sq0()   RETURN 1");
  ASSERT_EQ(extracted->subs.size(), 1u);
  EXPECT_EQ(extracted->subs[0].written, (span::Span{0, 17}));
}

// A recorded selection that no query part takes is reported, never dropped.
TEST(Adapter, UnattachedSelectionIsReported) {
  prepass::Prepass pre;
  pre.text = "RETURN 1";
  ast::TimeSel sel;
  sel.tx = ast::TxSel{ast::TxSel::History{}};
  sel.span = span::Span{3, 9};
  pre.exts.push_back(prepass::ScopeExt{sel, 3, 99});
  std::vector<adapter::Sub> subs;
  adapter::Ctx ctx("RETURN 1", pre, subs);
  EXPECT_EQ(ctx.unattached(), &pre.exts[0]);
  // Extensions are taken by key, and the only one here has key 99, so key 0 finds nothing; once it
  // is taken, none is left unattached.
  EXPECT_FALSE(ctx.take_ext(0));
  EXPECT_TRUE(ctx.take_ext(99));
  EXPECT_EQ(ctx.unattached(), nullptr);
}

TEST(Adapter, CtxText) {
  prepass::Prepass pre;
  std::vector<adapter::Sub> subs;
  const std::string text = "a \u00a0 n.name \u3000\t b\u00e9";
  adapter::Ctx ctx(text, pre, subs);
  // Bytes 1 to 17 begin and end in whitespace, including a no-break space and an ideographic
  // space, all of which are trimmed to leave n.name.
  EXPECT_EQ(ctx.text(1, 17), "n.name");
  EXPECT_EQ(ctx.text(5, 3), "");
  EXPECT_EQ(ctx.text(0, text.size() - 1), "");  // ends inside a character
  EXPECT_EQ(ctx.text(0, text.size()), text);
}

}  // namespace
}  // namespace qn_cypher::parse
