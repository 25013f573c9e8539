#pragma once

// Regular expressions of the SQL functions `regexp`, `qn_regex` and `qn_replace`.
//
// The engine is RE2: it matches in time linear in the text, so no pattern a user writes can
// hang a connection. Patterns are written in RE2's syntax, with four adjustments made before
// compiling:
//   - `\d`, `\w` and `\s` (and their negations) are Unicode-aware, as users of the functions
//     expect from a Unicode database; RE2's own are ASCII-only. Inside a bracketed class only
//     `\d`, `\D`, `\w` and `\s` are widened: a class cannot hold the complement of a union,
//     so `\W` and `\S` keep RE2's ASCII meaning there;
//   - `(?<name>...)` is accepted for a named group besides RE2's `(?P<name>...)`;
//   - the flag "x" drops unescaped white space and `#` comments outside classes and `\Q..\E`;
//   - compiling is capped at kMaxMem bytes: a pattern that needs more does not compile.
// Flag letters: "i" case-insensitive, "m" `^` and `$` at line breaks, "s" `.` matches a line
// break, "x" as above; any other character is ignored.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace qn_exec::udf {

// The compile budget of one pattern.
inline constexpr std::int64_t kRegexMaxMem = std::int64_t{4} << 20;
// The longest text qn_replace builds: SQLite's own limit on a text value. Past it the answer
// is none rather than a statement failing or memory running out.
inline constexpr std::size_t kReplaceMaxBytes = 1000000000;
// The per-thread cache of compiled patterns is emptied whole when a lookup finds more
// entries than this.
inline constexpr std::size_t kRegexCacheLimit = 256;

// The pattern in RE2's syntax; none when it cannot be translated (a trailing backslash).
std::optional<std::string> translate_pattern(std::string_view pattern, bool extended);

// Compiles `pattern` under `flags`; null when it does not compile. No cache.
std::unique_ptr<re2::RE2> compile_regex(std::string_view pattern, std::string_view flags);

// Whether `pattern` under `flags` matches anywhere in `text`; none when the pattern does not
// compile. Compiled patterns, and failures, are kept in the calling thread's cache.
std::optional<bool> regex_search(std::string_view pattern, std::string_view flags, std::string_view text);

// Entries in the calling thread's cache, and how many compilations this thread has made:
// for tests of the cache's bounds.
std::size_t regex_cache_size();
std::size_t regex_compilations();

// Every non-overlapping match of `re` in `text`, left to right, replaced by `replacement`.
// Without "$" the replacement is literal; with it, "$N", "${N}", "$name" and "${name}" stand
// for what that group matched (a group that took no part gives the empty text) and "$$" for
// one dollar sign. Digits after "$" are taken while they name an existing group, as many
// engines do; "$" followed by anything else, an unknown group name or an unclosed brace makes
// the replacement invalid, and the result is none. An empty match advances by one character.
// A result longer than `max_bytes` gives none.
std::optional<std::string> regex_replace(const re2::RE2& re, std::string_view text, std::string_view replacement,
                                         std::size_t max_bytes = kReplaceMaxBytes);

}  // namespace qn_exec::udf
