#include "bindings/json/json.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "qn-core/free_detached.h"
#include "qn-core/interrupt.h"
#include "qn-core/shown.h"
#include "qn-core/utf8.h"
#include "qn-core/value.h"

namespace quarnel_json {
namespace {

using qn_core::FnRef;

// Digits more than a 64-bit float's largest number has: an integer this long may be too large
// for one, which the JSON library refuses outright, where an argument keeps the integer written.
constexpr std::size_t kFloatDigits = 308;

// What is seen of a text before the JSON library reads it.
struct Prescan {
  std::size_t deepest = 0;    // the deepest nesting of arrays and objects
  bool long_digits = false;   // a run of more than kFloatDigits digits outside the strings
};

// Seen without parsing, so that hostile depth never reaches the recursive parts of the JSON
// library; stops once the nesting passes `stop_at`.
Prescan prescan(std::string_view text, std::size_t stop_at) {
  Prescan out;
  std::size_t depth = 0, digits = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c >= '0' && c <= '9') {
      out.long_digits = out.long_digits || ++digits > kFloatDigits;
      continue;
    }
    digits = 0;
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      out.deepest = std::max(out.deepest, ++depth);
      if (out.deepest > stop_at) return out;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return out;
}

// Binary values come only from here: JSON text has none.
constexpr std::uint64_t kWrittenInteger = 1;

// The integers of a text that may be too large for a 64-bit float, which the library refuses
// outright. The library reads each in the place of a stand-in, an integer just past 64 bits;
// an integer written as the stand-in is kept too, as itself, so the numbers the library reads
// as the stand-in take the texts kept one by one, in the order written.
class LongIntegers {
 public:
  // The text for the library to read in place of `text`, which must outlive this: `text`
  // itself unless prescan found a run of digits that needs more.
  std::string_view prepare(std::string_view text, const Prescan& seen) {
    if (!seen.long_digits) return text;
    // A byte order mark, which the library passes over, may stand before the one value.
    const std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    bool in_string = false;
    std::size_t copied = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
      const char c = text[i];
      if (in_string) {
        if (c == '\\') ++i;
        else if (c == '"') in_string = false;
        continue;
      }
      if (c == '"') {
        in_string = true;
        continue;
      }
      // A number stands where a value may start; the text after anything else is no JSON and
      // the library refuses it whatever it holds.
      const bool number = c == '-' || (c >= '0' && c <= '9');
      if (!number || (i > start && std::string_view(" \t\n\r[,:").find(text[i - 1]) == std::string_view::npos))
        continue;
      std::size_t end = i + (c == '-');
      const std::size_t first = end;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      const std::string_view token = text.substr(i, end - i);
      const bool integer = end > first && (end - first == 1 || text[first] != '0') &&
                           (end == text.size() || std::string_view(".eE").find(text[end]) == std::string_view::npos);
      if (integer && (end - first > kFloatDigits || token == kStandIn)) {
        kept_.emplace_back(token);
        rewritten_.append(text.substr(copied, i - copied));
        rewritten_.append(kStandIn);
        copied = end;
      }
      i = end - 1;
    }
    if (kept_.empty()) return text;
    rewritten_.append(text.substr(copied));
    return rewritten_;
  }

  // What the tree holds for a number the library read as a float from `text`: an integer (no
  // fraction, no exponent) that got there by not fitting 64 bits keeps its text, the stand-in
  // the text it stands for. None for a number with a fraction or an exponent.
  std::optional<Json::binary_t> as_written(const Json::string_t& text) {
    std::string_view written = text;
    if (written == kStandIn && next_ < kept_.size()) written = kept_[next_++];
    else if (written.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
    return Json::binary_t(Json::binary_t::container_type(written.begin(), written.end()), kWrittenInteger);
  }

 private:
  static constexpr std::string_view kStandIn = "18446744073709551616";  // 2^64

  std::string rewritten_;
  std::vector<std::string> kept_;
  std::size_t next_ = 0;
};

// The library's own tree builder, which asks between values whether the caller stopped the
// call: arguments may be tens of megabytes. (Its callback reader could stop only by throwing,
// and grows slower than linearly with the input.)
class WatchedReader : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  explicit WatchedReader(Json& out) : Base(out, true) {}

  bool null() { return go() && Base::null(); }
  bool boolean(bool v) { return go() && Base::boolean(v); }
  bool number_integer(Json::number_integer_t v) { return go() && Base::number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return go() && Base::number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) {
    if (!go()) return false;
    if (auto written = integers.as_written(s)) return Base::binary(*written);
    return Base::number_float(v, s);
  }
  bool string(Json::string_t& v) { return go() && Base::string(v); }
  bool start_object(std::size_t n) { return go() && Base::start_object(n); }
  bool start_array(std::size_t n) { return go() && Base::start_array(n); }

  bool stopped = false;
  LongIntegers integers;

 private:
  bool go() {
    stopped = stopped || qn_core::interrupt::poll();
    return !stopped;
  }
};

// Reads a text with one array member of its outermost object, the list, set apart. In the
// outline form it builds the value without the list's elements (the member is an empty
// array); in the elements form it builds nothing but the list's elements, one at a time, and
// hands each to the caller as soon as it is complete. A text that names the member more than
// once has its last list read, as the tree builder keeps the last.
class SplitReader : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  // The outline form.
  SplitReader(Json& out, std::string_view list) : Base(out, true), list_(list) {}
  // The elements form: the elements of the list named `wanted`-th (from 0) go to `each`.
  SplitReader(Json& scratch, std::string_view list, std::size_t wanted, FnRef<bool(Json&&)> each)
      : Base(scratch, true), list_(list), wanted_(wanted), each_(each) {}

  bool null() { return value([](Base& b) { return b.null(); }); }
  bool boolean(bool v) { return value([&](Base& b) { return b.boolean(v); }); }
  bool number_integer(Json::number_integer_t v) { return value([&](Base& b) { return b.number_integer(v); }); }
  bool number_unsigned(Json::number_unsigned_t v) { return value([&](Base& b) { return b.number_unsigned(v); }); }
  bool number_float(Json::number_float_t v, const Json::string_t& t) {
    auto written = integers.as_written(t);
    return value([&](Base& b) { return written ? b.binary(*written) : b.number_float(v, t); });
  }
  bool string(Json::string_t& v) { return value([&](Base& b) { return b.string(v); }); }
  bool key(Json::string_t& k) {
    if (in_list_) return !building() || element_->key(k);
    if (depth_ == 1) at_list_ = k == list_;
    return each_ || Base::key(k);
  }
  bool start_object(std::size_t n) { return open(false, n); }
  bool start_array(std::size_t n) { return open(true, n); }
  bool end_object() { return close(false); }
  bool end_array() { return close(true); }

  bool stopped = false;       // the caller's check said stop
  std::size_t lists = 0;      // lists met so far
  LongIntegers integers;

 private:
  bool go() {
    stopped = stopped || qn_core::interrupt::poll();
    return !stopped;
  }
  // Inside the list, in the elements form, for the list wanted.
  bool building() const { return each_ && lists - 1 == wanted_; }

  template <class F>
  bool value(F&& add) {
    if (!go()) return false;
    if (!in_list_) return each_ || add(static_cast<Base&>(*this));
    if (!building()) return true;
    if (depth_ > 2) return add(*element_);
    Json one;
    Base single(one, true);
    add(single);
    return (*each_)(std::move(one));
  }

  bool open(bool array, std::size_t n) {
    if (!go()) return false;
    ++depth_;
    if (in_list_) {
      if (!building()) return true;
      if (depth_ == 3) element_.emplace(element_value_, true);
      return array ? element_->start_array(n) : element_->start_object(n);
    }
    if (array && depth_ == 2 && at_list_) {
      in_list_ = true;
      ++lists;
    }
    if (each_) return true;
    return array ? Base::start_array(n) : Base::start_object(n);
  }

  bool close(bool array) {
    const std::size_t depth = depth_--;
    if (in_list_ && depth > 2) {
      if (!building()) return true;
      if (!(array ? element_->end_array() : element_->end_object())) return false;
      if (depth > 3) return true;
      element_.reset();
      return (*each_)(std::move(element_value_));
    }
    if (in_list_) in_list_ = false;
    if (each_) return true;
    return array ? Base::end_array() : Base::end_object();
  }

  std::string_view list_;
  std::size_t wanted_ = 0;
  std::optional<FnRef<bool(Json&&)>> each_;
  std::size_t depth_ = 0;  // containers open around the next event
  bool at_list_ = false;   // the last member name of the outermost object was the list's
  bool in_list_ = false;   // inside a list: left out of the outline, built for `each` when wanted
  Json element_value_;
  std::optional<Base> element_;
};

// Where a text that is not JSON stops being JSON, and why, in the words of the person who
// wrote it: "at line 1, column 2: expected a member name in double quotes, found `test`". Run
// only once the library has refused the text, whose own message names its internals.
class Fault {
 public:
  explicit Fault(std::string_view text) : t_(text) {}

  // None when the text is JSON after all.
  std::optional<std::string> find() {
    std::vector<char> open;  // the `[` and `{` not closed yet
    Want want = Want::Value;
    auto after_value = [&] { return open.empty() ? Want::End : Want::CommaOrClose; };
    for (;;) {
      while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
      if (i_ == t_.size() && want == Want::End) return std::nullopt;
      const char c = i_ < t_.size() ? t_[i_] : '\0';
      const bool at_end = i_ == t_.size();
      switch (want) {
        case Want::Value:
        case Want::ValueOrClose:
          if (want == Want::ValueOrClose && c == ']' && !at_end) {
            open.pop_back(), ++i_, want = after_value();
          } else if ((c == '{' || c == '[') && !at_end) {
            open.push_back(c), ++i_, want = c == '{' ? Want::KeyOrClose : Want::ValueOrClose;
          } else if (c == '"' && !at_end) {
            if (auto f = string()) return f;
            want = after_value();
          } else if ((c == '-' || is_digit(c)) && !at_end) {
            if (auto f = number()) return f;
            want = after_value();
          } else if (auto n = literal()) {
            i_ += n, want = after_value();
          } else {
            return expected(want == Want::Value ? "a value" : "a value or `]`");
          }
          break;
        case Want::Key:
        case Want::KeyOrClose:
          if (want == Want::KeyOrClose && c == '}' && !at_end) {
            open.pop_back(), ++i_, want = after_value();
          } else if (c == '"' && !at_end) {
            if (auto f = string()) return f;
            want = Want::Colon;
          } else {
            return expected(want == Want::Key ? "a member name in double quotes"
                                              : "a member name in double quotes or `}`");
          }
          break;
        case Want::Colon:
          if (c != ':' || at_end) return expected("`:` after the member name");
          ++i_, want = Want::Value;
          break;
        case Want::CommaOrClose: {
          const char close = open.back() == '[' ? ']' : '}';
          if (c == ',' && !at_end) {
            ++i_, want = open.back() == '[' ? Want::Value : Want::Key;
          } else if (c == close && !at_end) {
            open.pop_back(), ++i_, want = after_value();
          } else {
            return expected(close == ']' ? "`,` or `]`" : "`,` or `}`");
          }
          break;
        }
        case Want::End: return expected("the end of the text");
      }
    }
  }

 private:
  enum class Want { Value, ValueOrClose, Key, KeyOrClose, Colon, CommaOrClose, End };

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  std::string at(std::size_t offset, const std::string& what) const {
    std::size_t line = 1, column = 1;
    for (std::size_t k = 0; k < offset; ++k) {
      if (t_[k] == '\n') ++line, column = 1;
      else if ((static_cast<unsigned char>(t_[k]) & 0xC0) != 0x80) ++column;  // a code point's first byte
    }
    return "at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
  }

  std::string expected(std::string_view what) const {
    return at(i_, "expected " + std::string(what) + ", found " + found());
  }

  // What stands at the current place: a punctuation mark, a string, or a word up to the next
  // punctuation mark or space, cut short as every text a message quotes.
  std::string found() const {
    if (i_ == t_.size()) return "the end of the text";
    const auto c = static_cast<unsigned char>(t_[i_]);
    if (c < 0x20) return control(c);
    auto stop = [](char x) { return std::string_view(" \t\r\n{}[],:\"", 11).find(x) != std::string_view::npos; };
    const bool quoted = c == '"';
    std::size_t end = i_ + (quoted || stop(t_[i_]) ? 1 : 0);
    if (quoted || !stop(t_[i_])) {
      for (bool closed = false; !closed && end < t_.size() && static_cast<unsigned char>(t_[end]) >= 0x20;) {
        if (quoted ? t_[end] == '"' : stop(t_[end])) {
          if (!quoted) break;
          closed = true;
        }
        const std::size_t n = qn_core::utf8::sequence_length(t_, end);
        if (n == 0) break;
        end += n;
      }
    }
    if (end == i_) return "a byte that is not UTF-8";
    return qn_core::shown::between(t_.substr(i_, end - i_));
  }

  static std::string control(unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return std::string("the control character U+00") + kHex[c >> 4] + kHex[c & 15];
  }

  // The length of `true`, `false` or `null` at the current place, or 0.
  std::size_t literal() const {
    for (std::string_view word : {"true", "false", "null"})
      if (t_.substr(i_).starts_with(word)) return word.size();
    return 0;
  }

  std::optional<std::string> number() {
    const std::size_t start = i_;
    auto digits = [&](std::string_view after) -> std::optional<std::string> {
      if (i_ == t_.size() || !is_digit(t_[i_])) return expected("a digit " + std::string(after));
      while (i_ < t_.size() && is_digit(t_[i_])) ++i_;
      return std::nullopt;
    };
    if (t_[i_] == '-') ++i_;
    if (i_ < t_.size() && t_[i_] == '0') {
      ++i_;
    } else if (auto f = digits("after `-`")) {
      return f;
    }
    bool integer = true;
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_, integer = false;
      if (auto f = digits("after `.`")) return f;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_, integer = false;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (auto f = digits("in the exponent")) return f;
    }
    // An integer is kept as written however long; any other number is read as a float.
    if (integer) return std::nullopt;
    const std::string written(t_.substr(start, i_ - start));
    if (std::isinf(std::strtod(written.c_str(), nullptr)))
      return at(start, "the number " + qn_core::shown::between(written, "", "") + " is too large for a 64-bit float");
    return std::nullopt;
  }

  std::optional<std::string> string() {
    const std::size_t start = i_++;
    auto hex4 = [&](std::size_t k) -> std::optional<unsigned> {
      if (k + 4 > t_.size()) return std::nullopt;
      unsigned v = 0;
      for (std::size_t d = k; d < k + 4; ++d) {
        const char h = t_[d];
        const int x = is_digit(h) ? h - '0' : (h | 0x20) >= 'a' && (h | 0x20) <= 'f' ? (h | 0x20) - 'a' + 10 : -1;
        if (x < 0) return std::nullopt;
        v = v * 16 + static_cast<unsigned>(x);
      }
      return v;
    };
    while (i_ < t_.size()) {
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        return std::nullopt;
      }
      if (c < 0x20) {
        std::string escape = c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : "\\u00";
        if (escape == "\\u00") escape += control(c).substr(control(c).size() - 2);
        return at(i_, "a string holds " + control(c) + ": write it as " + escape);
      }
      if (c == '\\') {
        const char e = i_ + 1 < t_.size() ? t_[i_ + 1] : '\0';
        if (e == 'u') {
          auto v = hex4(i_ + 2);
          if (!v) return at(i_, "`\\u` takes four hex digits");
          if (*v >= 0xDC00 && *v <= 0xDFFF)
            return at(i_, "`" + std::string(t_.substr(i_, 6)) + "` is the second half of a surrogate pair, without the first");
          if (*v >= 0xD800 && *v <= 0xDBFF) {
            auto low = i_ + 7 < t_.size() && t_[i_ + 6] == '\\' && t_[i_ + 7] == 'u' ? hex4(i_ + 8) : std::nullopt;
            if (!low || *low < 0xDC00 || *low > 0xDFFF)
              return at(i_, "`" + std::string(t_.substr(i_, 6)) +
                                "` is the first half of a surrogate pair: `\\uDC00` to `\\uDFFF` must follow");
            i_ += 6;
          }
          i_ += 6;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos || e == '\0') {
          if (i_ + 1 == t_.size()) break;
          return at(i_, "`\\" + std::string(t_.substr(i_ + 1, qn_core::utf8::sequence_length(t_, i_ + 1))) +
                            "` is no escape: a string takes \\\" \\\\ \\/ \\b \\f \\n \\r \\t and \\u with four hex digits");
        }
        i_ += 2;
        continue;
      }
      std::size_t n = qn_core::utf8::sequence_length(t_, i_);
      if (n == 0) return at(i_, "a string holds a byte that is not UTF-8");
      i_ += n;
    }
    return at(start, "the string that starts here has no closing `\"`");
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

// Checks what the JSON library leaves to its callers, then runs `reader` over the text; the
// error says where the text stops being JSON and why, or is the interrupt's.
template <class Reader>
std::expected<void, std::string> read_checked(std::string_view text, Reader& reader) {
  // The JSON library takes a NUL byte for the end of its input and would accept what precedes
  // it; a NUL byte is valid nowhere in JSON text, so it is refused before the library sees it.
  if (text.find('\0') != std::string_view::npos) {
    if (auto fault = Fault(text).find()) return std::unexpected(std::move(*fault));
  }
  const Prescan seen = prescan(text, kMaxJsonDepth);
  if (seen.deepest > kMaxJsonDepth)
    return std::unexpected("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  try {
    (void)Json::sax_parse(reader.integers.prepare(text, seen), &reader);
  } catch (const Json::exception& e) {
    if (auto fault = Fault(text).find()) return std::unexpected(std::move(*fault));
    return std::unexpected(std::string(e.what()));
  }
  if (reader.stopped) return std::unexpected(qn_core::interrupt::interrupted().message());
  return {};
}

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
  Json out;
  WatchedReader reader(out);
  auto read = read_checked(text, reader);
  if (!read) {
    qn_core::free_detached(std::move(out));
    return std::unexpected(std::move(read).error());
  }
  return out;
}

std::expected<Outline, std::string> parse_outline(std::string_view text, std::string_view list) {
  Outline out;
  SplitReader reader(out.value, list);
  auto read = read_checked(text, reader);
  if (!read) return std::unexpected(std::move(read).error());
  out.lists = reader.lists;
  return out;
}

ElementsRead each_element(std::string_view text, std::string_view list, std::size_t wanted,
                          FnRef<bool(Json&&)> each) {
  Json scratch;
  SplitReader reader(scratch, list, wanted, each);
  bool whole = false;
  try {
    whole = Json::sax_parse(reader.integers.prepare(text, prescan(text, kMaxJsonDepth)), &reader);
  } catch (const Json::exception&) {
    // Read whole before (parse_outline): cannot happen.
  }
  if (reader.stopped) return ElementsRead::Interrupted;
  return whole ? ElementsRead::Whole : ElementsRead::Stopped;
}

const Json& member(const Json& obj, std::string_view name) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(name);
  return it == obj.end() ? kNull : *it;
}

std::optional<std::string_view> written_integer(const Json& j) {
  if (!j.is_binary()) return std::nullopt;
  const auto& bytes = j.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kWrittenInteger) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::optional<std::uint64_t> count_of(const Json& j) {
  if (j.is_number_unsigned()) return j.get<std::uint64_t>();
  if (j.is_number_integer()) {
    const auto n = j.get<std::int64_t>();
    if (n >= 0) return std::uint64_t(n);
    return std::nullopt;
  }
  if (auto written = written_integer(j); written && !written->starts_with('-'))
    return std::numeric_limits<std::uint64_t>::max();
  return std::nullopt;
}

std::string required_member(std::string_view name) { return "`" + std::string(name) + "` is required"; }

std::string member_fault(const Json& obj, std::string_view name, std::string_view what) {
  if (member(obj, name).is_null()) return required_member(name);
  return "`" + std::string(name) + "` must be " + std::string(what);
}

std::string write_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_string(std::string& out, std::string_view s) {
  // Plain text goes out as it is; anything the writer escapes or replaces (quotes,
  // backslashes, control characters, bytes that are not well-formed UTF-8) takes the
  // writer's own path, so the two forms cannot drift apart.
  bool plain = true;
  bool ascii = true;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == '\\') {
      plain = false;
      break;
    }
    ascii = ascii && c < 0x80;
  }
  if (plain && (ascii || qn_core::utf8::valid(s))) {
    out += '"';
    out += s;
    out += '"';
    return;
  }
  out += write_json(Json(std::string(s)));
}

void append_int(std::string& out, std::int64_t n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

void append_uint(std::string& out, std::uint64_t n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

std::string quote_text(std::string_view text) { return qn_core::shown::quoted(text); }

namespace {

// What `append_shown` cut short: the lengths of the texts it cut, and how many characters its
// texts, member names and scalars take as shown, which leaves those of the brackets, braces,
// commas and colons between them.
struct Cuts {
  std::vector<std::size_t> lengths;
  std::size_t scalars = 0;
};

// `value` in compact JSON, an integer written past 64 bits as it was written. With `cuts`, its
// long texts, member names and integers are cut short and noted there.
void append_shown(std::string& out, const Json& value, Cuts* cuts) {
  // Appends `s` by `append`, cut short where it is long.
  auto piece = [&](std::string_view s, auto append) {
    auto c = cuts ? qn_core::shown::cut(s) : qn_core::shown::Cut{std::string(s), std::nullopt};
    const std::size_t from = out.size();
    append(c.text);
    if (!cuts) return;
    cuts->scalars += qn_core::shown::chars(std::string_view(out).substr(from));
    if (c.length) cuts->lengths.push_back(*c.length);
  };
  auto text = [&](const std::string& s) { piece(s, [&](const std::string& t) { append_string(out, t); }); };
  if (value.is_string()) {
    text(value.get_ref<const std::string&>());
  } else if (value.is_object()) {
    out += '{';
    for (bool first = true; const auto& [key, member] : value.items()) {
      if (!std::exchange(first, false)) out += ',';
      text(key);
      out += ':';
      append_shown(out, member, cuts);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (bool first = true; const auto& element : value) {
      if (!std::exchange(first, false)) out += ',';
      append_shown(out, element, cuts);
    }
    out += ']';
  } else if (auto written = written_integer(value)) {
    piece(*written, [&](const std::string& t) { out += t; });
  } else {
    piece(write_json(value), [&](const std::string& t) { out += t; });
  }
}

}  // namespace

std::string shown_json(const Json& value) {
  Cuts cuts;
  std::string out;
  append_shown(out, value, &cuts);
  if (cuts.lengths.empty() && out.size() <= qn_core::shown::kChars) return out;
  // A list or object long for its many parts, not for a few long texts, is cut as a whole, its
  // length named once: a message of a hundred thousand items helps no one.
  if (qn_core::shown::chars(out) - cuts.scalars > qn_core::shown::kChars) {
    std::string whole;
    append_shown(whole, value, nullptr);
    return qn_core::shown::between(whole, "", "");
  }
  if (cuts.lengths.empty()) return out;
  out += " (";
  for (std::size_t i = 0; i < cuts.lengths.size(); ++i) {
    if (i > 0) out += i + 1 == cuts.lengths.size() ? " and " : ", ";
    append_uint(out, cuts.lengths[i]);
  }
  out += " characters)";
  return out;
}

std::optional<std::string> unknown_member(const Json& obj, std::span<const std::string_view> known,
                                          std::string_view of) {
  if (!obj.is_object()) return std::nullopt;
  for (const auto& [key, val] : obj.items()) {
    if (std::find(known.begin(), known.end(), std::string_view(key)) == known.end())
      return "unknown member " + quote_text(key) + " of " + std::string(of);
  }
  return std::nullopt;
}

}  // namespace quarnel_json
