#pragma once

// The value-free pieces of the built-in functions, shared by the files of the function
// families: character-wise text operations, number texts, rounding, the statement's random
// number, and the calendar and time-zone arithmetic of the temporal functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qn-cypher/exec/funcs.h"

namespace qn_cypher::exec::funcs {

// One call as its handler sees it: the statement's time and counter, the lower-cased name
// (one handler may serve several names) and the call's span.
struct Call {
  const CallEnv& env;
  std::string_view name;
  Span span;
};
// The evaluated arguments, owned by the call: a handler may move its result out of them.
using Args = std::vector<Val>&;
using Handler = Result<Val> (*)(const Call&, Args);

// A function that reads its first argument and ignores the rest fails without one, with the
// arity message for 1..1.
[[nodiscard]] Result<void> first_arg(const Call& c, Args a);

// The handlers of the function families, each serving the names the dispatch table gives it.
Result<Val> case_trim_fn(const Call& c, Args a);  // tolower, toupper, trim, ltrim, rtrim
Result<Val> substring_fn(const Call& c, Args a);
Result<Val> left_fn(const Call& c, Args a);  // left, right
Result<Val> split_fn(const Call& c, Args a);
Result<Val> replace_fn(const Call& c, Args a);
Result<Val> math_fn(const Call& c, Args a);  // the float functions of one number
Result<Val> round_fn(const Call& c, Args a);
Result<Val> abs_fn(const Call& c, Args a);
Result<Val> sign_fn(const Call& c, Args a);
Result<Val> atan2_fn(const Call& c, Args a);
Result<Val> isnan_fn(const Call& c, Args a);
Result<Val> date_fn(const Call& c, Args a);
Result<Val> datetime_fn(const Call& c, Args a);  // datetime, localdatetime

inline constexpr std::int64_t kMsPerDay = 86400000;
inline constexpr std::int64_t kMsPerMinute = 60000;

// Division rounded toward negative infinity. Requires: b > 0.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Midnight of a day number in milliseconds; none when it does not fit 64 bits (day numbers
// reach about 2^59, milliseconds only about 2^63 / 86400000 days).
inline std::optional<std::int64_t> day_ms(std::int64_t days) {
  std::int64_t ms = 0;
  if (__builtin_mul_overflow(days, kMsPerDay, &ms)) return std::nullopt;
  return ms;
}

// `ms` shifted by an offset in minutes; none on overflow.
inline std::optional<std::int64_t> shift_minutes(std::int64_t ms, std::int64_t minutes) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(ms, minutes * kMsPerMinute, &out)) return std::nullopt;
  return out;
}

// A float truncated toward zero; none when it is not finite or its magnitude is 9.2e18 or more.
std::optional<std::int64_t> float_to_int(double x);
// x rounded half away from zero to `p` decimal places (negative p rounds to tens, hundreds,
// ...). x itself when scaling it would leave the finite floats; a signed zero when 10^p is 0.
double round_half_away(double x, std::int32_t p);
// The statement's random number in [0, 1) from its time and its fresh-name counter.
double rand_value(std::int64_t now, std::uint64_t counter);

// The offset in whole minutes (truncated) of an IANA zone at a local wall-clock time in
// milliseconds; the earlier offset when the time occurs twice. None for an unknown zone name,
// a time in a gap, or a date beyond the date library's range.
std::optional<std::int32_t> zone_offset_minutes(std::string_view zone, std::int64_t local_ms);

namespace text {

// Characters are Unicode scalar values; a byte that starts no well-formed sequence counts as
// one character.
std::int64_t char_count(std::string_view s);
// Characters [start, start + length) clipped to the text; the whole rest without a length.
std::string substring(std::string_view s, std::uint64_t start, std::optional<std::uint64_t> length);
// The first, the last `n` characters (all of them when the text is shorter).
std::string left(std::string_view s, std::uint64_t n);
std::string right(std::string_view s, std::uint64_t n);
std::string reverse(std::string_view s);
// The pieces between non-overlapping occurrences of `sep`; one text per character when `sep`
// is empty.
std::vector<std::string> split(std::string_view s, std::string_view sep);
// Every non-overlapping occurrence replaced, left to right; an empty `search` matches before
// every character and at the end.
std::string replace(std::string_view s, std::string_view search, std::string_view with);
enum class Trim { Both, Start, End };
// Without Unicode White_Space characters at the given ends.
std::string trim(std::string_view s, Trim side);
// Full Unicode case mapping: one character may become several.
std::string upper(std::string_view s);
std::string lower(std::string_view s);

}  // namespace text

}  // namespace qn_cypher::exec::funcs
