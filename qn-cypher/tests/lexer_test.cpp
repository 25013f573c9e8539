/*
 * Checks the lexer in two ways: inputs are compared with a one-line rendering of their significant
 * tokens, and the full token stream must cover the input byte for byte and end with End.
 */
#include "qn-cypher/syntax/lexer.h"

#include <gtest/gtest.h>

#include <string>

namespace qn_cypher::syntax {
namespace {

// Kinds and texts of the significant tokens, as "Kind:text" joined by spaces.
std::string lexed(std::string_view text) {
  // Indexed by the integer value of TokKind, so the names must keep the enumerator order; End is
  // named but never printed, because the loop stops on it.
  static const char* kNames[] = {
      "Ws", "LineComment", "BlockComment", "Kw", "Id", "QId", "Param", "Int", "Float", "Str",
      "(", ")", "{", "}", "[", "]", ",", ".", "..", ":", "::", ";", "|", "||", "&", "!", "%",
      "=", "<>", "<", "<=", ">", ">=", "=~", "+", "+=", "-", "*", "/", "^", "Error", "End"};
  std::string out;
  for (const Token& t : lex_significant(text)) {
    if (t.kind == TokKind::End) break;
    if (!out.empty()) out += ' ';
    out += kNames[static_cast<int>(t.kind)];
    // Hex and octal integers add x or o to the kind, so 0x1F renders as Intx:0x1F and 017 as
    // Into:017.
    if (t.kind == TokKind::Integer) out += t.radix == IntRadix::Hex ? "x" : t.radix == IntRadix::Octal ? "o" : "";
    const std::string_view s = t.text(text);
    // Punctuation renders as its text alone, while identifiers, integers and errors always add
    // their text, so a one-letter name still shows as Id:a.
    const bool mark = s.size() == 1 || s == ".." || s == "::" || s == "||" || s == "<>" || s == "<=" ||
                      s == ">=" || s == "=~" || s == "+=";
    if (!mark || t.kind == TokKind::Ident || t.kind == TokKind::Integer || t.kind == TokKind::Error)
      out += ":" + std::string(s);
  }
  return out;
}

TEST(Lexer, TokenKinds) {
  // Keywords match in any case, `<-` and `-->` split into one-character tokens, and `1e` or `1f`
  // end the integer before the letter.
  const std::pair<const char*, const char*> cases[] = {
      {"MATCH match Match", "Kw:MATCH Kw:match Kw:Match"},
      {"date datetime use history count COLLECT", "Id:date Id:datetime Id:use Id:history Kw:count Kw:COLLECT"},
      {"_a1 \u00e9t\u00e9 x\u00a0y", "Id:_a1 Id:\u00e9t\u00e9 Id:x Id:y"},
      {"`a``b` `x y`", "QId:`a``b` QId:`x y`"},
      {"$p $1 $`a b`", "Param:$p Param:$1 Param:$`a b`"},
      {"0 7 1_000 0x1F 0X 0x 0o17 0O 017 09", "Int:0 Int:7 Int:1_000 Intx:0x1F Intx:0X Intx:0x Into:0o17 Into:0O Into:017 Into:09"},
      {"1.5 .5 1e3 1E+3 2.5e-1 1_0.5 3.0fd 1e999", "Float:1.5 Float:.5 Float:1e3 Float:1E+3 Float:2.5e-1 Float:1_0.5 Float:3.0fd Float:1e999"},
      {"1..3 *..2 [1..]", "Int:1 .. Int:3 * .. Int:2 [ Int:1 .. ]"},
      {"1e x1e2 1f", "Int:1 Id:e Id:x1e2 Int:1 Id:f"},
      {"'a\\'b' \"c\\\"\"", "Str:'a\\'b' Str:\"c\\\"\""},
      {"a<-1 <-- --> <>", "Id:a < - Int:1 < - - - - > <>"},
      {"( ) { } [ ] , . : :: ; | || & ! % = =~ <= >= + += / ^", "( ) { } [ ] , . : :: ; | || & ! % = =~ <= >= + += / ^"},
      {"a // comment\nb /* block */ c", "Id:a Id:b Id:c"},
      {"'open", "Error:'open"},
      {"`open", "Error:`open"},
      {"/* open", "Error:/* open"},
      {"a # b", "Id:a Error:# Id:b"},
      {"$ x", "Error:$ Id:x"},
      {"a\xff" "b", "Id:a Error:\xff Id:b"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(lexed(text), expected) << text;
}

TEST(Lexer, CoversEveryByteAndEnds) {
  const std::string text = "MATCH (n) // c\nRETURN 'x' /* y */ ;";
  // lex also returns whitespace and comments, so each token must start where the previous one
  // ended; empty input yields only the End token.
  const auto toks = lex(text);
  std::uint64_t at = 0;
  for (const Token& t : toks) {
    EXPECT_EQ(t.start, at);
    at = t.end;
  }
  EXPECT_EQ(at, text.size());
  EXPECT_EQ(toks.back().kind, TokKind::End);
  EXPECT_EQ(lex("").size(), 1u);
}

}  // namespace
}  // namespace qn_cypher::syntax
