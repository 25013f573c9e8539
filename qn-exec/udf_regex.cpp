/*
 * Translates user patterns into RE2 syntax, compiles them, and runs searches and replacements with
 * them. Translator walks a pattern once, widening class escapes, renaming named-group syntax and
 * dropping extended-mode spacing; compile_regex applies the flags to the translated text and
 * builds the RE2. regex_search looks up each pattern and flags pair in a per-thread cache,
 * compiles only on a miss, and caches a failure as null. regex_replace parses a replacement
 * containing `$` into literal and group pieces, then walks the matches left to right and stops
 * once the output passes a byte limit.
 */
#include "qn-exec/udf_regex.h"

#include <re2/re2.h>

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qn_exec::udf {

namespace {

// Unicode meanings of the class escapes. A word character is a letter, a letter-like number,
// a mark, a decimal digit or a connector; white space is the Unicode White_Space set.
constexpr std::string_view kDigit = "\\p{Nd}";
constexpr std::string_view kNotDigit = "\\P{Nd}";
constexpr std::string_view kWordItems = "\\p{L}\\p{Nl}\\p{M}\\p{Nd}\\p{Pc}";
constexpr std::string_view kSpaceItems = "\\t\\n\\x0B\\f\\r\\x{85}\\p{Z}";

// Only these ASCII bytes are dropped under "x"; multi-byte Unicode spaces in the pattern are
// copied like any other bytes.
bool is_x_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a stray continuation byte).
std::size_t utf8_len(unsigned char lead) {
  // Bytes below 0xC0 are ASCII or continuation bytes, so both count as one; the length comes from
  // the lead byte alone, so it can exceed the bytes that remain.
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Single-pass rewriter: `i_` is the read position in `in_` and `out_` the result so far; each
// helper consumes its whole construct and leaves `i_` just past it.
class Translator {
 public:
  Translator(std::string_view in, bool extended) : in_(in), extended_(extended) { out_.reserve(in.size() + 16); }

  // Escapes and classes are dispatched first, so an escaped space, `#` or `(` never reaches the
  // later branches, and class contents are never stripped in extended mode.
  std::optional<std::string> run() {
    while (i_ < in_.size()) {
      char c = in_[i_];
      if (c == '\\') {
        if (!escape(false)) return std::nullopt;
      } else if (c == '[') {
        if (!klass()) return std::nullopt;
      } else if (c == '(' && in_.substr(i_, 3) == "(?<" && i_ + 3 < in_.size() && in_[i_ + 3] != '=' &&
                 in_[i_ + 3] != '!') {
        // `(?<` is a named group only when neither `=` nor `!` follows, since those open a
        // lookbehind; for example `(?<year>\d+)` becomes `(?P<year>` with the rest copied
        // normally. A pattern ending in `(?<` is copied unchanged.
        out_ += "(?P<";
        i_ += 3;
      } else if (extended_ && is_x_space(c)) {
        // This branch also removes the newline that ends a `#` comment, because the comment branch
        // stops at that newline without consuming it.
        ++i_;
      } else if (extended_ && c == '#') {
        while (i_ < in_.size() && in_[i_] != '\n') ++i_;
      } else {
        out_ += c;
        ++i_;
      }
    }
    return std::move(out_);
  }

 private:
  // At a backslash. Returns false for a backslash that ends the pattern.
  bool escape(bool in_class) {
    // `i_` is at a backslash, so a missing next byte means a lone trailing backslash, which is the
    // only input that makes run return none.
    if (i_ + 1 >= in_.size()) return false;
    char e = in_[i_ + 1];
    switch (e) {
      // \d and \D become single property escapes, which are valid inside and outside a class, so
      // they need no brackets.
      case 'd': out_ += kDigit; break;
      case 'D': out_ += kNotDigit; break;
      case 'w': items(kWordItems, in_class); break;
      case 's': items(kSpaceItems, in_class); break;
      case 'W':
        if (in_class) return copy_escape();
        // Outside a class the negation becomes a negated bracket of the same items; e.g. `\S`
        // becomes `[^\t\n\x0B\f\r\x{85}\p{Z}]`.
        out_ += "[^";
        out_ += kWordItems;
        out_ += ']';
        break;
      case 'S':
        if (in_class) return copy_escape();
        out_ += "[^";
        out_ += kSpaceItems;
        out_ += ']';
        break;
      case 'Q': {
        // Literal text up to \E is copied as it stands, white space included.
        auto end = in_.find("\\E", i_ + 2);
        // Without a closing \E the rest of the pattern is literal. The copy keeps `\Q` and `\E`
        // themselves for RE2 to read, and nothing between them is stripped under "x".
        std::size_t stop = end == std::string_view::npos ? in_.size() : end + 2;
        out_.append(in_.substr(i_, stop - i_));
        i_ = stop;
        return true;
      }
      default: return copy_escape();
    }
    i_ += 2;
    return true;
  }

  // Class items, bracketed unless already inside a class.
  void items(std::string_view list, bool in_class) {
    // Inside a class the items join the enclosing set, so `[\w-]` becomes
    // `[\p{L}\p{Nl}\p{M}\p{Nd}\p{Pc}-]`.
    if (!in_class) out_ += '[';
    out_ += list;
    if (!in_class) out_ += ']';
  }

  bool copy_escape() {
    // Copies the backslash together with the whole UTF-8 character after it, so an escaped
    // multi-byte character is never split; e.g. `\é` copies three bytes.
    std::size_t n = 1 + utf8_len(static_cast<unsigned char>(in_[i_ + 1]));
    out_.append(in_.substr(i_, n));
    i_ += n;
    return true;
  }

  // At "[": copies the class to its closing "]"; a "]" right after "[" or "[^" is literal.
  bool klass() {
    out_ += '[';
    ++i_;
    // `^` and a leading `]` are copied before the loop so that the loop's `]` test sees only
    // closing brackets; `[]a]` and `[^]a]` both keep `]` as a member.
    if (i_ < in_.size() && in_[i_] == '^') out_ += in_[i_++];
    if (i_ < in_.size() && in_[i_] == ']') out_ += in_[i_++];
    while (i_ < in_.size()) {
      char c = in_[i_];
      if (c == ']') {
        out_ += c;
        ++i_;
        return true;
      }
      if (c == '\\') {
        if (!escape(true)) return false;
      } else if (c == '[' && in_.substr(i_, 2) == "[:") {
        // A POSIX class such as `[:alpha:]` is copied whole so that its `]` does not close the
        // enclosing class. If no `:]` follows, only the two bytes `[:` are copied and scanning
        // resumes after them.
        auto end = in_.find(":]", i_ + 2);
        std::size_t stop = end == std::string_view::npos ? i_ + 2 : end + 2;
        out_.append(in_.substr(i_, stop - i_));
        i_ = stop;
      } else {
        out_ += c;
        ++i_;
      }
    }
    return true;  // unclosed: RE2 reports it
  }

  std::string_view in_;
  bool extended_;
  std::size_t i_ = 0;
  std::string out_;
};

// Both overloads hash alike, because the owning-string form forwards to the view form. With
// is_transparent, this lets regex_search find stored entries using a pair of views.
struct PairHash {
  using is_transparent = void;
  std::size_t operator()(std::pair<std::string_view, std::string_view> k) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(k.first);
    return h ^ (std::hash<std::string_view>{}(k.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
  std::size_t operator()(const std::pair<std::string, std::string>& k) const noexcept {
    return (*this)(std::pair<std::string_view, std::string_view>(k.first, k.second));
  }
};

struct PairEq {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    return std::string_view(a.first) == std::string_view(b.first) &&
           std::string_view(a.second) == std::string_view(b.second);
  }
};

// A null entry marks a pattern that does not compile.
using RegexCache = std::unordered_map<std::pair<std::string, std::string>, std::unique_ptr<re2::RE2>, PairHash, PairEq>;

// Each thread has its own cache and counter, so lookups take no lock; an entry lives until the
// cache is cleared or the thread ends.
thread_local RegexCache tls_cache;
thread_local std::size_t tls_compilations = 0;

}  // namespace

std::optional<std::string> translate_pattern(std::string_view pattern, bool extended) {
  return Translator(pattern, extended).run();
}

std::unique_ptr<re2::RE2> compile_regex(std::string_view pattern, std::string_view flags) {
  bool icase = false, multi = false, dotall = false, extended = false;
  for (char f : flags) {
    switch (f) {
      case 'i': icase = true; break;
      case 'm': multi = true; break;
      case 's': dotall = true; break;
      case 'x': extended = true; break;
      default: break;
    }
  }
  auto translated = translate_pattern(pattern, extended);
  if (!translated) return nullptr;
  // Multi-line mode is added as an inline flag on the translated text, while case sensitivity and
  // dot-matches-newline go through RE2 options.
  if (multi) translated->insert(0, "(?m)");
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_max_mem(kRegexMaxMem);
  opts.set_case_sensitive(!icase);
  opts.set_dot_nl(dotall);
  auto re = std::make_unique<re2::RE2>(*translated, opts);
  // ok() is false both for a syntax error and for a pattern whose program would exceed
  // kRegexMaxMem.
  if (!re->ok()) return nullptr;
  return re;
}

std::optional<bool> regex_search(std::string_view pattern, std::string_view flags, std::string_view text) {
  // The size test runs before the insert, so a cache holds at most kRegexCacheLimit + 1 entries;
  // the lookup after that empties it completely.
  if (tls_cache.size() > kRegexCacheLimit) tls_cache.clear();
  auto it = tls_cache.find(std::pair<std::string_view, std::string_view>(pattern, flags));
  if (it == tls_cache.end()) {
    ++tls_compilations;
    // A failed compile is stored as null, so a bad pattern compiles once per thread and later
    // calls return none straight from the cache. The counter is never reset, even when the cache
    // is cleared.
    it = tls_cache.emplace(std::pair<std::string, std::string>(pattern, flags), compile_regex(pattern, flags)).first;
  }
  if (!it->second) return std::nullopt;
  // PartialMatch succeeds on a match anywhere in the text, including an empty one, so an empty
  // pattern matches every text.
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *it->second);
}

std::size_t regex_cache_size() { return tls_cache.size(); }
std::size_t regex_compilations() { return tls_compilations; }

namespace {

// One parsed piece of a replacement: literal text, or a group number.
struct Piece {
  // A view into the replacement text, so a piece is valid only while that text lives.
  std::string_view literal;
  int group = -1;  // -1: literal; -2: nothing (a reference past the last group)
};

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

int group_of_name(const re2::RE2& re, std::string_view name) {
  const auto& named = re.NamedCapturingGroups();
  auto it = named.find(std::string(name));
  return it == named.end() ? -1 : it->second;
}

// Digits taken while they name an existing group.
int group_of_digits(std::string_view digits, int groups, std::size_t& used) {
  // The first digit is checked alone, so `$0` always names the whole match. E.g. with 12 groups
  // `$123` takes `12` and leaves `3` as literal text; with 2 groups `$5` gives -2 and consumes one
  // digit.
  int n = digits[0] - '0';
  used = 1;
  if (n > groups) return -2;
  while (used < digits.size() && digits[used] >= '0' && digits[used] <= '9') {
    int next = n * 10 + (digits[used] - '0');
    if (next > groups) break;
    n = next;
    ++used;
  }
  return n;
}

// `lit` marks where the pending literal run starts. Each `$` form first flushes that run, then
// appends its own piece and moves `lit` past itself.
std::optional<std::vector<Piece>> parse_replacement(const re2::RE2& re, std::string_view r) {
  std::vector<Piece> out;
  int groups = re.NumberOfCapturingGroups();
  std::size_t lit = 0;
  std::size_t i = 0;
  while (i < r.size()) {
    if (r[i] != '$') {
      ++i;
      continue;
    }
    if (i > lit) out.push_back(Piece{r.substr(lit, i - lit)});
    if (i + 1 >= r.size()) return std::nullopt;
    char c = r[i + 1];
    if (c == '$') {
      // `$$` yields its first `$` as a one-byte literal piece.
      out.push_back(Piece{r.substr(i, 1)});
      i += 2;
    } else if (c >= '0' && c <= '9') {
      std::size_t used = 0;
      out.push_back(Piece{{}, group_of_digits(r.substr(i + 1), groups, used)});
      i += 1 + used;
    } else if (c == '{') {
      auto close = r.find('}', i + 2);
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view ref = r.substr(i + 2, close - i - 2);
      if (ref.empty()) return std::nullopt;
      int g = -1;
      if (ref.find_first_not_of("0123456789") == std::string_view::npos) {
        // A braced number longer than nine digits is taken as past the last group without calling
        // stoi, which keeps the conversion within int. A shorter number above the group count also
        // gives -2; e.g. `${3}` with 2 groups.
        g = ref.size() > 9 ? -2 : std::stoi(std::string(ref));
        if (g > groups) g = -2;
      } else {
        // A braced reference containing any non-digit, such as `${1a}`, is looked up as a name and
        // must exist.
        g = group_of_name(re, ref);
        if (g < 0) return std::nullopt;
      }
      out.push_back(Piece{{}, g});
      i = close + 1;
    } else if (is_name_start(c)) {
      // The name runs greedily over letters, digits and underscores, so `$name_2x` reads `name_2x`
      // as a single name.
      std::size_t end = i + 2;
      while (end < r.size() && is_name_char(r[end])) ++end;
      int g = group_of_name(re, r.substr(i + 1, end - i - 1));
      if (g < 0) return std::nullopt;
      out.push_back(Piece{{}, g});
      i = end;
    } else {
      return std::nullopt;
    }
    lit = i;
  }
  if (lit < r.size()) out.push_back(Piece{r.substr(lit)});
  return out;
}

}  // namespace

std::optional<std::string> regex_replace(const re2::RE2& re, std::string_view text, std::string_view replacement,
                                         std::size_t max_bytes) {
  // With no `$` the replacement is appended verbatim and only the whole match is requested from
  // RE2.
  bool literal = replacement.find('$') == std::string_view::npos;
  std::vector<Piece> pieces;
  if (!literal) {
    auto parsed = parse_replacement(re, replacement);
    if (!parsed) return std::nullopt;
    pieces = std::move(*parsed);
  }
  int nsub = literal ? 1 : 1 + re.NumberOfCapturingGroups();
  // sub[0] is the whole match and sub[k] is group k; a group that took no part has null data and
  // adds nothing.
  std::vector<re2::StringPiece> sub(static_cast<std::size_t>(nsub));
  re2::StringPiece input(text.data(), text.size());
  std::string out;
  std::size_t pos = 0;   // where the next search starts
  std::size_t copied = 0;  // text before this is in `out`
  // `pos <= text.size()` lets an empty match be found at the very end; e.g. replacing `x*` with
  // `-` in `ab` gives `-a-b-`.
  while (pos <= text.size() &&
         re.Match(input, pos, text.size(), re2::RE2::UNANCHORED, sub.data(), nsub)) {
    auto begin = static_cast<std::size_t>(sub[0].data() - text.data());
    auto end = begin + sub[0].size();
    out.append(text.substr(copied, begin - copied));
    if (literal) {
      out.append(replacement);
    } else {
      for (const Piece& p : pieces) {
        if (p.group == -1) out.append(p.literal);
        else if (p.group >= 0 && sub[static_cast<std::size_t>(p.group)].data() != nullptr)
          out.append(sub[static_cast<std::size_t>(p.group)].data(), sub[static_cast<std::size_t>(p.group)].size());
      }
    }
    // The limit is checked after every match as well as at the end, so a runaway expansion stops
    // soon after passing it instead of building the whole result.
    if (out.size() > max_bytes) return std::nullopt;
    copied = end;
    if (end == begin) {
      // An empty match: keep the next character and search after it, so the loop advances.
      if (end >= text.size()) break;
      // The next character is copied as a whole UTF-8 sequence, clamped to the bytes left, so the
      // next search starts after that character.
      std::size_t n = std::min(utf8_len(static_cast<unsigned char>(text[end])), text.size() - end);
      out.append(text.substr(end, n));
      copied = end + n;
      pos = end + n;
    } else {
      pos = end;
    }
  }
  out.append(text.substr(copied));
  if (out.size() > max_bytes) return std::nullopt;
  return out;
}

}  // namespace qn_exec::udf
