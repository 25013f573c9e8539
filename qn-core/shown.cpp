/*
 * Counts and cuts user text by code points, counting each byte that is not valid UTF-8 as one
 * character, and builds the quoted and bracketed forms that messages show. cut feeds between and
 * quoted, and display combines those two according to the kind of value.
 */
#include "qn-core/shown.h"

#include <algorithm>

#include "qn-core/utf8.h"
#include "qn-core/value.h"

namespace qn_core::shown {

namespace {

// The bytes of the character at `i`: a byte that is no UTF-8 is one character.
std::size_t step(std::string_view text, std::size_t i) {
  // A sequence length of 0 is raised to 1, so the loops in chars and cut always advance.
  return std::max<std::size_t>(utf8::sequence_length(text, i), 1);
}

}  // namespace

std::size_t chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) i += step(text, i);
  return count;
}

Cut cut(std::string_view text) {
  // A text of at most kChars bytes cannot have more than kChars characters, so the count is
  // skipped.
  if (text.size() <= kChars) return {std::string(text), std::nullopt};
  const std::size_t count = chars(text);
  if (count <= kChars) return {std::string(text), std::nullopt};
  std::size_t end = 0;
  // end stops after the kChars-th character; for example, 150 two-byte characters give end 200 and
  // length 150.
  for (std::size_t n = 0; n < kChars; ++n) end += step(text, end);
  return {std::string(text.substr(0, end)) + "\u2026", count};
}

std::string length_note(std::size_t length) { return " (" + std::to_string(length) + " characters)"; }

std::string between(std::string_view text, std::string_view open, std::string_view close) {
  auto c = cut(text);
  std::string out = std::string(open) + c.text + std::string(close);
  if (c.length) out += length_note(*c.length);
  return out;
}

std::string quoted(std::string_view text) {
  auto c = cut(text);
  std::string out = value::quote(c.text);
  if (c.length) out += length_note(*c.length);
  return out;
}

std::string display(const value::Value& v) {
  if (const auto* s = v.as<value::Str>()) return quoted(s->s);
  if (const auto* l = v.as<value::LangStr>()) return quoted(l->lex) + between(l->lang, "@", "");
  const std::string_view datatype = v.datatype();
  // A value without a datatype shows its lexical form in angle brackets.
  if (datatype.empty()) return between(v.lexical(), "<", ">");
  return quoted(v.lexical()) + between(datatype, "^^<", ">");
}

}  // namespace qn_core::shown
