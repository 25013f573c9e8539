#include "bindings/json/json.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <thread>

#include "qn-core/interrupt.h"
#include "qn-core/utf8.h"
#include "qn-core/value.h"

namespace quarnel_json {
namespace {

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

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
  // The JSON library takes a NUL byte for the end of its input and would accept what precedes
  // it; a NUL byte is valid nowhere in JSON text, so it is refused before the library sees it.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected("NUL byte at offset " + std::to_string(nul));
  if (nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth)
    return std::unexpected("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  try {
    Json out;
    WatchedReader reader(out);
    (void)Json::sax_parse(text, &reader);
    if (reader.stopped) {
      free_detached(std::move(out));
      return std::unexpected(qn_core::interrupt::interrupted().message());
    }
    return out;
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

void free_detached(Json value) {
  try {
    std::thread([v = std::move(value)]() mutable { v = nullptr; }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: freed here after all.
  }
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
