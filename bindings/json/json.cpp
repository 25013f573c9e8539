#include "bindings/json/json.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "qn-core/free_detached.h"
#include "qn-core/interrupt.h"
#include "qn-core/utf8.h"
#include "qn-core/value.h"

namespace quarnel_json {
namespace {

using qn_core::FnRef;

// The deepest nesting of arrays and objects in a text, counted without parsing it, so that
// hostile depth never reaches the recursive parts of the JSON library.
std::size_t nesting_depth(std::string_view text, std::size_t stop_at) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > stop_at) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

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
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return go() && Base::number_float(v, s); }
  bool string(Json::string_t& v) { return go() && Base::string(v); }
  bool start_object(std::size_t n) { return go() && Base::start_object(n); }
  bool start_array(std::size_t n) { return go() && Base::start_array(n); }

  bool stopped = false;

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
    return value([&](Base& b) { return b.number_float(v, t); });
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

// Checks what the JSON library leaves to its callers, then runs `reader` over the text; the
// error is the library's message, or the interrupt's.
template <class Reader>
std::expected<void, std::string> read_checked(std::string_view text, Reader& reader) {
  // The JSON library takes a NUL byte for the end of its input and would accept what precedes
  // it; a NUL byte is valid nowhere in JSON text, so it is refused before the library sees it.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected("NUL byte at offset " + std::to_string(nul));
  if (nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth)
    return std::unexpected("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  try {
    (void)Json::sax_parse(text, &reader);
  } catch (const Json::exception& e) {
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
    whole = Json::sax_parse(text, &reader);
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

std::string quote_text(std::string_view text) { return qn_core::value::quote(text); }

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
