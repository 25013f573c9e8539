/*
 * Turns literal text with an optional datatype or language tag into a Value. Texts of the known
 * XSD datatypes that are valid and in range become compact inline variants, and everything else
 * stays a Typed literal. The calendar helpers convert between Gregorian dates, with year 0 and
 * negative years, and day counts from 1970-01-01 using 128-bit arithmetic, so out-of-range input
 * fails instead of wrapping. canonical reapplies the same choices to an existing value, lexical,
 * display and debug render it, and append_identity writes a byte key that is unambiguous when
 * concatenated.
 */
#include "qn-core/value.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "qn-core/codec.h"
#include "qn-core/overloaded.h"

namespace qn_core::value {
namespace {

// Intermediate products of 64-bit years and day counts cannot overflow in 128 bits.
__extension__ typedef __int128 I128;
__extension__ typedef unsigned __int128 U128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// There is no bounds check, so callers first confirm the digits with has_two_digits.
unsigned two_digits(std::string_view s, std::size_t at) {
  return unsigned(s[at] - '0') * 10 + unsigned(s[at + 1] - '0');
}
bool has_two_digits(std::string_view s, std::size_t at) {
  return s.size() >= at + 2 && is_digit(s[at]) && is_digit(s[at + 1]);
}

// Precondition: month is 1..12, as parse_ymd checks before calling.
unsigned month_length(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

// Floor division for the calendar arithmetic (C++ division truncates towards zero).
I128 floor_div(I128 a, I128 b) {
  // Example: floor_div(-1, 400) truncates to 0, but the remainder is non-zero and the signs
  // differ, so the result is -1.
  I128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Civil {
  I128 year;
  unsigned month;
  unsigned day;
};

// Shifts the epoch so each year starts on March 1 and the leap day falls last. An era is 400 years
// (146097 days), yoe is the year within it (0..399), doy is the day from March 1 and mp is the
// month counted from March. Trace for z=0: z=719468, era=4, doe=135080, yoe=369, y=1969, doy=306,
// mp=10, giving day 1 and month 1. January belongs to the next civil year, so the result is
// 1970-01-01.
Civil civil_from_days(I128 z) {
  z += 719468;
  I128 era = floor_div(z, 146097);
  I128 doe = z - era * 146097;
  I128 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  I128 y = yoe + era * 400;
  I128 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  I128 mp = (5 * doy + 2) / 153;
  unsigned d = unsigned(doy - (153 * mp + 2) / 5 + 1);
  unsigned m = unsigned(mp < 10 ? mp + 3 : mp - 9);
  return {m <= 2 ? y + 1 : y, m, d};
}

std::string i128_text(I128 v) {
  if (v == 0) return "0";
  bool neg = v < 0;
  // Negating through the unsigned type keeps the most negative value from overflowing.
  U128 u = neg ? -static_cast<U128>(v) : static_cast<U128>(v);
  std::string out;
  while (u) {
    out.push_back(char('0' + int(u % 10)));
    u /= 10;
  }
  if (neg) out.push_back('-');
  return {out.rbegin(), out.rend()};
}

std::string format_civil_date(const Civil& c) {
  // The sign is written apart from the padded magnitude, so year -44 becomes "-0044" and 12345
  // stays unpadded.
  std::string year = i128_text(c.year < 0 ? -c.year : c.year);
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  return fmt::format("{}{}-{:02}-{:02}", c.year < 0 ? "-" : "", year, c.month, c.day);
}

// Mantissa digits with at most one point and at least one digit, then an optional exponent.
bool is_double_form(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (is_digit(s[i])) ++digits;
    else if (s[i] == '.' && !point) point = true;
    else break;
  }
  if (digits == 0) return false;
  if (i == s.size()) return true;
  if (s[i] != 'e' && s[i] != 'E') return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  return i < s.size() && all_digits(s.substr(i));
}

// Decimal exponent of the leading significant digit of a double form that from_chars found
// out of range: positive means overflow, otherwise underflow.
bool overflows(std::string_view s) {
  // s is non-empty here, because it already passed is_double_form.
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  long long lead = 0;  // position of the first non-zero digit relative to the point
  long long int_digits = 0;
  bool point = false, seen = false;
  long long pos = 0;
  for (; i < s.size() && (is_digit(s[i]) || s[i] == '.'); ++i) {
    if (s[i] == '.') { point = true; continue; }
    if (!point) ++int_digits;
    if (!seen && s[i] != '0') { seen = true; lead = pos; }
    ++pos;
  }
  if (!seen) return false;
  long long exp = 0;
  if (i < s.size()) {
    ++i;
    bool neg = s[i] == '-';
    if (s[i] == '+' || s[i] == '-') ++i;
    for (; i < s.size(); ++i) {
      exp = std::min<long long>(exp * 10 + (s[i] - '0'), 1'000'000'000);
    }
    if (neg) exp = -exp;
  }
  return int_digits - lead + exp > 0;
}

// Returns true for the code points quote escapes: marks, controls, format, unassigned, surrogate,
// private-use and line or paragraph separators.
bool is_combining_or_unprintable(UChar32 c) {
  auto type = static_cast<UCharCategory>(u_charType(c));
  if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK)
    return true;
  if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_UNASSIGNED ||
      type == U_SURROGATE || type == U_PRIVATE_USE_CHAR || type == U_LINE_SEPARATOR ||
      type == U_PARAGRAPH_SEPARATOR)
    return true;
  // A blank other than the ASCII space is invisible in a message.
  return type == U_SPACE_SEPARATOR && c != ' ';
}

}  // namespace

// This also holds for negative years, since a zero remainder does not depend on the sign: -4 is
// leap, -1 is not.
bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The first subtag is one or more letters, and each later one is "-" followed by at least one
// letter or digit. A trailing or doubled "-" fails, and subtag lengths are not limited.
bool valid_lang_tag(std::string_view tag) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  while (i < tag.size() && alpha(tag[i])) ++i;
  if (i == 0) return false;
  while (i < tag.size()) {
    if (tag[i++] != '-') return false;
    const std::size_t start = i;
    while (i < tag.size() && (alpha(tag[i]) || digit(tag[i]))) ++i;
    if (i == start) return false;
  }
  return true;
}

// Drops a "+" and leading zeros. An all-zero text gives "0" with no sign, so "-0" becomes "0" and
// "+010" becomes "10".
std::optional<std::string> canonical_integer(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !all_digits(s)) return std::nullopt;
  std::size_t first = s.find_first_not_of('0');
  if (first == std::string_view::npos) return "0";
  std::string out = neg ? "-" : "";
  out += s.substr(first);
  return out;
}

// Needs at least one digit across both parts, so "." and "-" fail, and exponents are rejected. The
// result always has a point and at least one digit on each side: "+.50" becomes "0.5", "007"
// becomes "7.0", and "-0.0" loses its sign.
std::optional<std::string> canonical_decimal(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  std::size_t point = s.find('.');
  std::string_view ip = point == std::string_view::npos ? s : s.substr(0, point);
  std::string_view fp = point == std::string_view::npos ? std::string_view{} : s.substr(point + 1);
  if (!all_digits(ip) || !all_digits(fp) || ip.size() + fp.size() == 0) return std::nullopt;
  std::size_t first = ip.find_first_not_of('0');
  ip = first == std::string_view::npos ? std::string_view{} : ip.substr(first);
  std::size_t last = fp.find_last_not_of('0');
  fp = last == std::string_view::npos ? std::string_view{} : fp.substr(0, last + 1);
  std::string out;
  if (neg && (!ip.empty() || !fp.empty())) out += '-';
  out += ip.empty() ? "0" : std::string(ip);
  out += '.';
  out += fp.empty() ? "0" : std::string(fp);
  return out;
}

// Integer and decimal texts must pass their own grammar, a double text needs only to parse, and
// any other datatype returns nothing. NaN is excluded, so a returned number is always ordered.
std::optional<double> typed_number(std::string_view lex, std::string_view datatype) {
  bool valid = (datatype == kXsdInteger && canonical_integer(lex)) ||
               (datatype == kXsdDecimal && canonical_decimal(lex)) || datatype == kXsdDouble;
  if (!valid) return std::nullopt;
  auto x = parse_double(lex);
  if (!x || std::isnan(*x)) return std::nullopt;
  return x;
}

// The special tokens are exact-case. A leading "+" is stripped because from_chars does not take
// one. A result out of range is saturated to a signed infinity or a signed zero, as overflows
// decides, instead of failing.
std::optional<double> parse_double(std::string_view s) {
  if (s == "INF" || s == "+INF") return HUGE_VAL;
  if (s == "-INF") return -HUGE_VAL;
  if (s == "NaN") return std::nan("");
  if (!is_double_form(s)) return std::nullopt;
  std::string_view body = s[0] == '+' ? s.substr(1) : s;
  double x = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), x);
  if (ec == std::errc::result_out_of_range) {
    bool neg = body[0] == '-';
    if (overflows(body)) return neg ? -HUGE_VAL : HUGE_VAL;
    return neg ? -0.0 : 0.0;
  }
  // The whole text must be consumed, not just a prefix.
  if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
  return x;
}

// Trace -0.0025: to_chars gives "-2.5e-03". The mantissa "-2.5" already has a point. The exponent
// loses its sign and leading zeros, and the minus goes back, giving "-2.5E-3". For 1 the output
// "1e+00" becomes "1.0E0".
std::string canonical_double(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "INF" : "-INF";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, std::size_t(res.ptr - buf));  // "-1.5e+02"
  std::size_t e = sci.find('e');
  std::string out(sci.substr(0, e));
  if (out.find('.') == std::string::npos) out += ".0";
  out += 'E';
  std::string_view exp = sci.substr(e + 1);
  bool neg = exp[0] == '-';
  exp.remove_prefix(1);
  std::size_t nz = exp.find_first_not_of('0');
  if (nz == std::string_view::npos) {
    out += '0';
  } else {
    if (neg) out += '-';
    out += exp.substr(nz);
  }
  return out;
}

// The returned rest is whatever follows the day, left for the zone or time parser.
std::optional<Ymd> parse_ymd(std::string_view s) {
  std::size_t i = 0;
  bool neg = false;
  if (!s.empty() && s[0] == '-') {
    neg = true;
    i = 1;
  }
  std::size_t dash = s.find('-', i);
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view ytext = s.substr(i, dash - i);
  if (ytext.size() < 4 || ytext.size() > 30 || !all_digits(ytext)) return std::nullopt;
  // A year longer than four digits may not start with zero, so each year has one spelling.
  if (ytext.size() > 4 && ytext[0] == '0') return std::nullopt;
  if (ytext.size() > 16) return std::nullopt;  // beyond every representable date
  std::int64_t year = 0;
  for (char c : ytext) year = year * 10 + (c - '0');
  if (neg) year = -year;
  std::size_t m = dash + 1;
  // Checks the "MM-DD" shape before reading the digits.
  if (!has_two_digits(s, m) || s.size() < m + 5 || s[m + 2] != '-' || !has_two_digits(s, m + 3))
    return std::nullopt;
  unsigned month = two_digits(s, m), day = two_digits(s, m + 3);
  if (month < 1 || month > 12 || day < 1 || day > month_length(year, month)) return std::nullopt;
  return Ymd{year, month, day, s.substr(m + 5)};
}

// Empty text is a valid zone-less result. "+00:00" and "-00:00" both map to offset 0, the same as
// Z. Offsets are in minutes, capped at kMaxZoneMinutes.
std::optional<Zone> parse_tz(std::string_view s) {
  if (s.empty()) return Zone{};
  if (s == "Z") return Zone{0};
  if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || !has_two_digits(s, 1) || s[3] != ':' ||
      !has_two_digits(s, 4))
    return std::nullopt;
  unsigned h = two_digits(s, 1), mi = two_digits(s, 4);
  if (mi >= 60 || h * 60 + mi > unsigned(kMaxZoneMinutes)) return std::nullopt;
  int off = int(h * 60 + mi);
  return Zone{std::int16_t(s[0] == '-' ? -off : off)};
}

// The inverse of civil_from_days. Trace 1970-01-01: y=1969, era=4, yoe=369, mp=10, doy=306 and
// doe=135080, so days = 4*146097 + 135080 - 719468 = 0.
std::optional<std::int64_t> days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  I128 y = I128(year) - (month <= 2 ? 1 : 0);
  I128 era = floor_div(y, 400);
  I128 yoe = y - era * 400;
  I128 mp = month > 2 ? month - 3 : month + 9;
  I128 doy = (153 * mp + 2) / 5 + day - 1;
  I128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  I128 days = era * 146097 + doe - 719468;
  // Years up to sixteen digits can still give day counts beyond int64, so those fail here.
  if (days < INT64_MIN || days > INT64_MAX) return std::nullopt;
  return std::int64_t(days);
}

// A zone must be well-formed but is not returned. The day count must also fit the inline integer
// range.
std::optional<std::int64_t> parse_date(std::string_view text) {
  auto ymd = parse_ymd(text);
  if (!ymd || !parse_tz(ymd->rest)) return std::nullopt;
  auto days = days_from_civil(ymd->year, ymd->month, ymd->day);
  if (!days || *days < kInlineIntMin || *days > kInlineIntMax) return std::nullopt;
  return days;
}

std::string format_date(std::int64_t days) { return format_civil_date(civil_from_days(days)); }

// The result is UTC milliseconds plus the zone as written. Fraction digits past the third are cut,
// not rounded. Hour 24 is allowed only as 24:00:00 with an all-zero fraction.
std::optional<ParsedDateTime> parse_datetime(std::string_view text) {
  auto ymd = parse_ymd(text);
  if (!ymd) return std::nullopt;
  std::string_view r = ymd->rest;
  if (r.size() < 9 || r[0] != 'T' || !has_two_digits(r, 1) || r[3] != ':' || !has_two_digits(r, 4) ||
      r[6] != ':' || !has_two_digits(r, 7))
    return std::nullopt;
  unsigned h = two_digits(r, 1), mi = two_digits(r, 4), sec = two_digits(r, 7);
  r.remove_prefix(9);
  unsigned frac_ms = 0;
  bool frac_zero = true;
  if (!r.empty() && r[0] == '.') {
    std::size_t n = 1;
    while (n < r.size() && is_digit(r[n])) ++n;
    if (n == 1) return std::nullopt;
    std::string_view digits = r.substr(1, n - 1);
    for (std::size_t k = 0; k < 3; ++k) frac_ms = frac_ms * 10 + (k < digits.size() ? unsigned(digits[k] - '0') : 0);
    frac_zero = digits.find_first_not_of('0') == std::string_view::npos;
    r.remove_prefix(n);
  }
  auto tz = parse_tz(r);
  if (!tz) return std::nullopt;
  if (h > 24 || mi > 59 || sec > 59) return std::nullopt;
  if (h == 24 && (mi != 0 || sec != 0 || !frac_zero)) return std::nullopt;
  auto days = days_from_civil(ymd->year, ymd->month, ymd->day);
  if (!days) return std::nullopt;
  std::int64_t ms = 0;
  // The offset is subtracted to get UTC: 00:00:00-05:00 gives 0 - (-300 * 60000) = 18000000.
  std::int64_t within = std::int64_t(h) * 3600000 + mi * 60000 + sec * 1000 + frac_ms -
                        std::int64_t(tz->offset.value_or(0)) * 60000;
  // Extreme years can overflow the day-to-millisecond conversion, so that fails instead of
  // wrapping.
  if (__builtin_mul_overflow(*days, std::int64_t{86400000}, &ms) || __builtin_add_overflow(ms, within, &ms))
    return std::nullopt;
  return ParsedDateTime{ms, tz->offset};
}

std::string format_datetime(std::int64_t ms, std::optional<std::int16_t> tz) {
  // The offset is added back to print local wall time. floor_div sends negative times to the
  // previous day: -1 ms gives day -1 at 86399999 ms, printed as 23:59:59.999.
  I128 local = I128(ms) + I128(tz.value_or(0)) * 60000;
  I128 days = floor_div(local, 86400000);
  auto in_day = static_cast<std::int64_t>(local - days * 86400000);
  std::string out = format_civil_date(civil_from_days(days));
  out += fmt::format("T{:02}:{:02}:{:02}.{:03}", in_day / 3600000, in_day / 60000 % 60,
                     in_day / 1000 % 60, in_day % 1000);
  return out + format_tz(tz);
}

// No zone prints nothing, and offset 0 prints Z. For -300, off is 300, printed as "-05:00".
std::string format_tz(std::optional<std::int16_t> tz) {
  if (!tz) return {};
  if (*tz == 0) return "Z";
  int off = *tz < 0 ? -*tz : *tz;
  return fmt::format("{}{:02}:{:02}", *tz < 0 ? '-' : '+', off / 60, off % 60);
}

bool datetime_in_range(std::int64_t ms) { return ms >= kDateTimeMsMin && ms <= kDateTimeMsMax; }

std::string quote(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto len = static_cast<std::int32_t>(text.size());
  while (i < text.size()) {
    std::int32_t at = static_cast<std::int32_t>(i);
    UChar32 c;
    // U8_NEXT advances at past one sequence and sets c negative when the bytes there are not
    // well-formed. raw is exactly the bytes it consumed.
    U8_NEXT(bytes, at, len, c);
    std::string_view raw = text.substr(i, std::size_t(at) - i);
    i = std::size_t(at);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (c < 0) {
      out += "\\u{fffd}";  // a byte that is not UTF-8
    } else if (is_combining_or_unprintable(c)) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      // Printable characters are copied as their original bytes.
      out += raw;
    }
  }
  out += '"';
  return out;
}

// --- Value -------------------------------------------------------------------------------

Value Value::big_integer(std::string_view text) {
  auto canon = canonical_integer(text);
  if (!canon) return Typed{std::string(text), std::string(kXsdInteger)};
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(canon->data(), canon->data() + canon->size(), v);
  if (ec == std::errc() && v >= kInlineIntMin && v <= kInlineIntMax) return Int{v};
  return Typed{std::move(*canon), std::string(kXsdInteger)};
}

// A language tag takes precedence over any datatype and is lowercased in ASCII. Booleans accept
// exactly "true", "false", "1" and "0". Every failed parse keeps the original lexical text under
// its datatype.
Value Value::literal(std::string_view lex, std::optional<std::string_view> datatype,
                     std::optional<std::string_view> lang) {
  if (lang) {
    std::string l(*lang);
    for (char& c : l)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return LangStr{std::string(lex), std::move(l)};
  }
  if (!datatype || *datatype == kXsdString) return Str{std::string(lex)};
  std::string_view dt = *datatype;
  auto typed = [&] { return Value(Typed{std::string(lex), std::string(dt)}); };
  if (dt == kXsdInteger) return big_integer(lex);
  if (dt == kXsdBoolean) {
    if (lex == "true" || lex == "1") return Bool{true};
    if (lex == "false" || lex == "0") return Bool{false};
    return typed();
  }
  if (dt == kXsdDecimal) {
    auto canon = canonical_decimal(lex);
    return canon ? Value(Decimal{std::move(*canon)}) : typed();
  }
  if (dt == kXsdDouble) {
    auto x = parse_double(lex);
    return x ? Value(Double{*x}) : typed();
  }
  if (dt == kXsdDate) {
    auto d = parse_date(lex);
    if (!d) return typed();
    // A zone is part of the date's value, and the inline date has no room for it: a zoned
    // date stays a typed literal, its zone written as a date-time writes it.
    auto zone = parse_tz(parse_ymd(lex)->rest);
    if (zone->offset) return Typed{format_date(*d) + format_tz(zone->offset), std::string(dt)};
    return Date{*d};
  }
  if (dt == kXsdDateTime) {
    auto p = parse_datetime(lex);
    // An out-of-range instant stays Typed with its original text.
    return p && datetime_in_range(p->ms) ? Value(DateTime{p->ms, p->tz}) : typed();
  }
  return typed();
}

namespace {

// Reapplies the choices literal makes to an existing value, so a value built directly ends in the
// same form as a parsed one. This makes canonical idempotent: a Typed fallback re-parses to the
// same Typed value.
struct Canon {
  const Value& self;
  Value operator()(const Iri& v) const {
    // When codec::parse_skolem recognizes the IRI as one of the store's own references, that
    // variant replaces the IRI.
    if (auto s = codec::parse_skolem(v.iri)) return std::move(*s);
    return self;
  }
  Value operator()(const Int& v) const {
    if (v.v >= kInlineIntMin && v.v <= kInlineIntMax) return self;
    return Typed{fmt::format("{}", v.v), std::string(kXsdInteger)};
  }
  Value operator()(const DateTime& v) const {
    bool zone_ok = !v.tz || (*v.tz >= -kMaxZoneMinutes && *v.tz <= kMaxZoneMinutes);
    if (datetime_in_range(v.ms) && zone_ok) return self;
    return Typed{format_datetime(v.ms, v.tz), std::string(kXsdDateTime)};
  }
  Value operator()(const Date& v) const {
    if (v.days >= kInlineIntMin && v.days <= kInlineIntMax) return self;
    return Typed{format_date(v.days), std::string(kXsdDate)};
  }
  Value operator()(const LangStr& v) const { return Value::literal(v.lex, std::nullopt, v.lang); }
  // A Typed value is parsed again, so Typed("5", xsd:integer) becomes Int(5), while an invalid or
  // out-of-range text stays Typed.
  Value operator()(const Typed& v) const { return Value::literal(v.lex, v.datatype, std::nullopt); }
  Value operator()(const Decimal& v) const {
    auto canon = canonical_decimal(v.text);
    if (canon) return Decimal{std::move(*canon)};
    return Typed{v.text, std::string(kXsdDecimal)};
  }
  Value operator()(const auto&) const { return self; }
};

}  // namespace

Value Value::canonical() const { return std::visit(Canon{*this}, v_); }

std::string Value::lexical() const {
  struct Lex {
    std::string operator()(const Iri& v) const { return v.iri; }
    std::string operator()(const Node& v) const { return fmt::format("{}{}", kNodePrefix, v.n); }
    std::string operator()(const BNode& v) const { return fmt::format("{}{}", kBNodePrefix, v.n); }
    std::string operator()(const Stmt& v) const { return fmt::format("{}{}", kStmtPrefix, v.eid.number()); }
    std::string operator()(const Tx& v) const { return fmt::format("{}{}", kTxPrefix, v.n); }
    std::string operator()(const Int& v) const { return fmt::format("{}", v.v); }
    std::string operator()(const Bool& v) const { return v.v ? "true" : "false"; }
    std::string operator()(const DateTime& v) const { return format_datetime(v.ms, v.tz); }
    std::string operator()(const Date& v) const { return format_date(v.days); }
    std::string operator()(const Str& v) const { return v.s; }
    std::string operator()(const LangStr& v) const { return v.lex; }
    std::string operator()(const Typed& v) const { return v.lex; }
    std::string operator()(const Double& v) const { return canonical_double(v.v); }
    std::string operator()(const Decimal& v) const { return v.text; }
  };
  return std::visit(Lex{}, v_);
}

// The cases follow the variant's alternative order. The IRI-like alternatives 0..4 have no
// datatype and get an empty view.
std::string_view Value::datatype() const {
  switch (index()) {
    case 5: return kXsdInteger;
    case 6: return kXsdBoolean;
    case 7: return kXsdDateTime;
    case 8: return kXsdDate;
    case 9: return kXsdString;
    case 10: return "http://www.w3.org/1999/02/22-rdf-syntax-ns#langString";
    case 11: return std::get<Typed>(v_).datatype;
    case 12: return kXsdDouble;
    case 13: return kXsdDecimal;
    default: return {};
  }
}

// IRI-like values print in angle brackets and plain strings print quoted. Language strings print
// quoted with "@" and the tag, and every other value prints its quoted lexical form with the
// datatype IRI.
std::string Value::display() const {
  switch (index()) {
    case 0: case 1: case 2: case 3: case 4:
      return "<" + lexical() + ">";
    case 9:
      return quote(std::get<Str>(v_).s);
    case 10: {
      const auto& l = std::get<LangStr>(v_);
      return quote(l.lex) + "@" + l.lang;
    }
    default:
      return quote(lexical()) + "^^<" + std::string(datatype()) + ">";
  }
}

// Each text goes through quote, which escapes quotes and backslashes. So the ", " between fields
// cannot come from inside a field, and every value prints differently.
std::string Value::debug() const {
  struct Debug {
    std::string operator()(const Iri& v) const { return "Iri(" + quote(v.iri) + ")"; }
    std::string operator()(const Node& v) const { return fmt::format("Node({})", v.n); }
    std::string operator()(const BNode& v) const { return fmt::format("BNode({})", v.n); }
    std::string operator()(const Stmt& v) const { return fmt::format("Stmt({})", v.eid.text()); }
    std::string operator()(const Tx& v) const { return fmt::format("Tx({})", v.n); }
    std::string operator()(const Int& v) const { return fmt::format("Int({})", v.v); }
    std::string operator()(const Bool& v) const { return v.v ? "Bool(true)" : "Bool(false)"; }
    std::string operator()(const DateTime& v) const {
      return v.tz ? fmt::format("DateTime({}, {})", v.ms, *v.tz) : fmt::format("DateTime({})", v.ms);
    }
    std::string operator()(const Date& v) const { return fmt::format("Date({})", v.days); }
    std::string operator()(const Str& v) const { return "Str(" + quote(v.s) + ")"; }
    std::string operator()(const LangStr& v) const {
      return "LangStr(" + quote(v.lex) + ", " + quote(v.lang) + ")";
    }
    std::string operator()(const Typed& v) const {
      return "Typed(" + quote(v.lex) + ", " + quote(v.datatype) + ")";
    }
    std::string operator()(const Double& v) const { return "Double(" + canonical_double(v.v) + ")"; }
    std::string operator()(const Decimal& v) const { return "Decimal(" + quote(v.text) + ")"; }
  };
  return std::visit(Debug{}, v_);
}

namespace {

// Only a is folded to lowercase, so b must already be lowercase.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

// Allows one sign, then inf, infinity or nan in any case. Otherwise the rest must be a strict
// double form. A lone "+" leaves empty text, which parse_double rejects.
std::optional<double> parse_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  double x = 0;
  if (equals_ascii_nocase(text, "inf") || equals_ascii_nocase(text, "infinity")) {
    x = HUGE_VAL;
  } else if (equals_ascii_nocase(text, "nan")) {
    x = std::nan("");
  } else {
    // One sign only; what follows is a double's decimal form.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) return std::nullopt;
    auto d = parse_double(text);
    if (!d) return std::nullopt;
    x = *d;
  }
  return negative ? -x : x;
}

// A zone on a plain date is accepted but ignored, so the instant is that date's UTC midnight.
std::optional<std::int64_t> parse_instant(std::string_view text) {
  if (text.find('T') != std::string_view::npos) {
    auto dt = parse_datetime(text);
    if (!dt) return std::nullopt;
    return dt->ms;
  }
  auto days = parse_date(text);
  std::int64_t ms = 0;
  if (!days || __builtin_mul_overflow(*days, std::int64_t{86400000}, &ms)) return std::nullopt;
  return ms;
}

namespace {

// Writes a fixed eight bytes, least significant first, whatever the host byte order.
void put_u64(std::string& out, std::uint64_t v) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(v >> (8 * i));
  out.append(bytes, 8);
}

// The length prefix fixes where a text ends: "ab","c" and "a","bc" give different bytes.
void put_text(std::string& out, std::string_view s) {
  put_u64(out, s.size());
  out.append(s);
}

}  // namespace

void append_identity(std::string& out, const Value& v) {
  // The variant index comes first, so the same payload in two variants, such as Int 1 and Double
  // 1.0, gives different keys.
  out.push_back(static_cast<char>(v.index()));
  auto i64 = [&](std::int64_t x) { put_u64(out, static_cast<std::uint64_t>(x)); };
  std::visit(Overloaded{
                 [&](const Iri& x) { put_text(out, x.iri); },
                 [&](const Node& x) { put_u64(out, x.n); },
                 [&](const BNode& x) { put_u64(out, x.n); },
                 [&](const Stmt& x) { put_u64(out, x.eid.id().bits()); },
                 [&](const Tx& x) { put_u64(out, x.n); },
                 [&](const Int& x) { i64(x.v); },
                 [&](const Bool& x) { out.push_back(static_cast<char>(x.v)); },
                 [&](const DateTime& x) {
                   i64(x.ms);
                   // A presence byte separates no zone from offset 0, which would otherwise write
                   // the same payload.
                   out.push_back(static_cast<char>(x.tz.has_value()));
                   if (x.tz) i64(*x.tz);
                 },
                 [&](const Date& x) { i64(x.days); },
                 [&](const Str& x) { put_text(out, x.s); },
                 [&](const LangStr& x) {
                   put_text(out, x.lex);
                   put_text(out, x.lang);
                 },
                 [&](const Typed& x) {
                   put_text(out, x.lex);
                   put_text(out, x.datatype);
                 },
                 [&](const Double& x) { put_u64(out, std::bit_cast<std::uint64_t>(x.v)); },
                 [&](const Decimal& x) { put_text(out, x.text); },
             },
             v.variant());
}

// Doubles are compared by their bits, so 0.0 and -0.0 are different terms. Every other pair uses
// the value's equality.
bool same_term(const Value& a, const Value& b) {
  const auto* x = a.as<Double>();
  const auto* y = b.as<Double>();
  // Every NaN is the one term "NaN", whatever its sign and payload bits.
  if (x && y) return std::isnan(x->v) ? std::isnan(y->v) : std::bit_cast<std::uint64_t>(x->v) == std::bit_cast<std::uint64_t>(y->v);
  return a == b;
}

}  // namespace qn_core::value
