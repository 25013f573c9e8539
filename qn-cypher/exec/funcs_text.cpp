// The string functions over characters (Unicode scalar values). Texts are walked as UTF-8 in
// place; a byte that starts no well-formed sequence counts as one character, so a walk always
// advances and never splits a well-formed sequence.

#include "qn-cypher/exec/funcs_impl.h"

#include <algorithm>

#include <fmt/format.h>

#include "qn-ir/unicode.h"

namespace qn_cypher::exec::funcs::text {

namespace {

// Every walk in this file steps by this byte length, so counting, cutting and reversing all agree
// on where each character begins.
std::size_t char_len(std::string_view s, std::size_t i) { return qn_ir::unicode::decode(s, i).len; }

// The byte offset after `n` characters from byte `i`, or the end of `s`.
std::size_t advance(std::string_view s, std::size_t i, std::uint64_t n) {
  // The loop stops at the end of the text, so asking for more characters than remain yields
  // `s.size()`; for "héllo", n = 2 from byte 0 gives byte 3, because é takes two bytes.
  for (; n > 0 && i < s.size(); --n) i += char_len(s, i);
  return i;
}

}  // namespace

std::int64_t char_count(std::string_view s) {
  std::int64_t n = 0;
  // One count per character start; an empty text counts 0.
  for (std::size_t i = 0; i < s.size(); i += char_len(s, i)) ++n;
  return n;
}

// Walks to the start, then at most `length` characters on: no index is ever added to another,
// so a length up to the largest integer cannot overflow.
std::string substring(std::string_view s, std::uint64_t start, std::optional<std::uint64_t> length) {
  // A start past the last character gives `s.size()`, and the result is then empty.
  std::size_t from = advance(s, 0, start);
  // The second walk begins at `from`, so `from <= to <= s.size()` and `to - from` cannot wrap.
  std::size_t to = length ? advance(s, from, *length) : s.size();
  return std::string(s.substr(from, to - from));
}

std::string left(std::string_view s, std::uint64_t n) { return std::string(s.substr(0, advance(s, 0, n))); }

std::string right(std::string_view s, std::uint64_t n) {
  // The text is walked twice, once to count and once to skip the leading characters.
  auto c = static_cast<std::uint64_t>(char_count(s));
  // The skip count is c - min(c, n): for "abcde", n = 2 skips 3 and gives "de", while n = 9 skips
  // 0 and gives the whole text.
  return std::string(s.substr(advance(s, 0, c - std::min(c, n))));
}

std::string reverse(std::string_view s) {
  // The output has the same byte size as the input and is filled from its end. Each character
  // keeps its own byte order, so "aé" becomes "éa" with é still well-formed.
  std::string out(s.size(), '\0');
  std::size_t end = s.size();
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = char_len(s, i);
    end -= n;
    std::copy_n(s.data() + i, n, out.data() + end);
    i += n;
  }
  return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // With an empty separator, an empty text gives an empty list, while a non-empty separator on an
  // empty text gives one empty piece.
  if (sep.empty()) {
    for (std::size_t i = 0; i < s.size();) {
      std::size_t n = char_len(s, i);
      out.emplace_back(s.substr(i, n));
      i += n;
    }
    return out;
  }
  std::size_t from = 0;
  // Each search resumes after the separator just found, so occurrences never overlap:
  // split("a,,b", ",") gives "a", "", "b", and split("aaa", "aa") gives "", "a".
  for (std::size_t at = s.find(sep); at != std::string_view::npos; at = s.find(sep, from)) {
    out.emplace_back(s.substr(from, at - from));
    from = at + sep.size();
  }
  // The tail after the last separator is always kept, even when it is empty.
  out.emplace_back(s.substr(from));
  return out;
}

std::string replace(std::string_view s, std::string_view search, std::string_view with) {
  std::string out;
  out.reserve(s.size());
  // An empty search inserts `with` before each character and once at the end: replace("ab", "",
  // "-") gives "-a-b-".
  if (search.empty()) {
    for (std::size_t i = 0; i < s.size();) {
      std::size_t n = char_len(s, i);
      out += with;
      out.append(s.substr(i, n));
      i += n;
    }
    out += with;
    return out;
  }
  std::size_t from = 0;
  for (std::size_t at = s.find(search); at != std::string_view::npos; at = s.find(search, from)) {
    out.append(s.substr(from, at - from));
    out += with;
    from = at + search.size();
  }
  out.append(s.substr(from));
  return out;
}

std::string trim(std::string_view s, Trim side) {
  switch (side) {
    case Trim::Both: return std::string(qn_ir::unicode::trim(s));
    case Trim::Start: return std::string(qn_ir::unicode::trim_start(s));
    case Trim::End: return std::string(qn_ir::unicode::trim_end(s));
  }
  // Reached only for a side outside the three enumerators; the text then comes back unchanged.
  return std::string(s);
}

std::string upper(std::string_view s) { return qn_ir::unicode::upper_case(s); }
std::string lower(std::string_view s) { return qn_ir::unicode::lower_case(s); }

}  // namespace qn_cypher::exec::funcs::text

namespace qn_cypher::exec::funcs {

namespace {

using Kind = Val::Kind;

Result<void> int_arg(const Call& c, Args a, std::size_t i) {
  if (a[i].kind() != Kind::Int) return bad_arg(c.name, a, i, "an Integer");
  return {};
}

Result<void> string_arg(const Call& c, Args a, std::size_t i) {
  if (a[i].kind() != Kind::String) return bad_arg(c.name, a, i, "a String");
  return {};
}

Result<void> not_negative(const Call& c, std::int64_t n, std::string_view what) {
  if (n >= 0) return {};
  return std::unexpected(CypherError::eval(fmt::format("{}() {} must not be negative", c.name, what)));
}

Result<void> all_strings(const Call& c, Args a) {
  // Stops at the first argument that is not a String, so the error names that argument's position.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (auto r = string_arg(c, a, i); !r) return r;
  return {};
}

}  // namespace

Result<Val> case_trim_fn(const Call& c, Args a) {
  if (auto r = first_arg(c, a); !r) return std::unexpected(std::move(r).error());
  if (a[0].kind() != Kind::String) return bad(c.name, a[0]);
  const std::string& s = a[0].as_str();
  if (c.name == "toupper") return Val::str(text::upper(s));
  if (c.name == "tolower") return Val::str(text::lower(s));
  // Any name other than ltrim and rtrim, namely trim, strips both ends.
  auto side = c.name == "ltrim" ? text::Trim::Start : c.name == "rtrim" ? text::Trim::End : text::Trim::Both;
  return Val::str(text::trim(s, side));
}

Result<Val> substring_fn(const Call& c, Args a) {
  if (auto r = arity(c.name, a.size(), 2, 3); !r) return std::unexpected(std::move(r).error());
  if (auto r = string_arg(c, a, 0); !r) return std::unexpected(std::move(r).error());
  // Every integer kind is checked before any sign check, so a Float length is reported even when
  // the start is negative.
  for (std::size_t i = 1; i < a.size(); ++i)
    if (auto r = int_arg(c, a, i); !r) return std::unexpected(std::move(r).error());
  // The arity check guarantees that `a[1]` exists.
  if (auto r = not_negative(c, a[1].as_int(), "start"); !r) return std::unexpected(std::move(r).error());
  std::optional<std::uint64_t> length;
  if (a.size() == 3) {
    if (auto r = not_negative(c, a[2].as_int(), "length"); !r) return std::unexpected(std::move(r).error());
    // The length has just been checked to be non-negative, so the unsigned cast keeps its value.
    length = static_cast<std::uint64_t>(a[2].as_int());
  }
  return Val::str(text::substring(a[0].as_str(), static_cast<std::uint64_t>(a[1].as_int()), length));
}

Result<Val> left_fn(const Call& c, Args a) {
  if (auto r = arity(c.name, a.size(), 2, 2); !r) return std::unexpected(std::move(r).error());
  if (auto r = string_arg(c, a, 0); !r) return std::unexpected(std::move(r).error());
  if (auto r = int_arg(c, a, 1); !r) return std::unexpected(std::move(r).error());
  if (auto r = not_negative(c, a[1].as_int(), "length"); !r) return std::unexpected(std::move(r).error());
  auto n = static_cast<std::uint64_t>(a[1].as_int());
  // Any name other than "left", namely right, takes characters from the end.
  return Val::str(c.name == "left" ? text::left(a[0].as_str(), n) : text::right(a[0].as_str(), n));
}

Result<Val> split_fn(const Call& c, Args a) {
  if (auto r = arity(c.name, a.size(), 2, 2); !r) return std::unexpected(std::move(r).error());
  if (auto r = all_strings(c, a); !r) return std::unexpected(std::move(r).error());
  auto pieces = text::split(a[0].as_str(), a[1].as_str());
  value::ValList out;
  out.reserve(pieces.size());
  for (auto& p : pieces) out.push_back(Val::str(std::move(p)));
  return Val::list(std::move(out));
}

Result<Val> replace_fn(const Call& c, Args a) {
  if (auto r = arity(c.name, a.size(), 3, 3); !r) return std::unexpected(std::move(r).error());
  if (auto r = all_strings(c, a); !r) return std::unexpected(std::move(r).error());
  return Val::str(text::replace(a[0].as_str(), a[1].as_str(), a[2].as_str()));
}

}  // namespace qn_cypher::exec::funcs
