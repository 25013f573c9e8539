#pragma once

// How a message shows a text the user wrote. Such a text may be a megabyte long, and a message
// that echoes it whole is as long; every message cuts it short in the same way.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qn_core::value {
class Value;
}  // namespace qn_core::value

namespace qn_core::shown {

// Texts longer than this many characters are cut short in messages.
inline constexpr std::size_t kChars = 100;

// `text` whole when it has at most kChars characters, else its first kChars characters and an
// ellipsis with `length`, its length in characters (code points; a byte that is no UTF-8
// counts as one).
struct Cut {
  std::string text;
  std::optional<std::size_t> length;
};
Cut cut(std::string_view text);

// " (1000000 characters)": what follows a text cut short, once its closing mark is written.
std::string length_note(std::size_t length);

// `text` between `open` and `close`, cut short and followed by its length when long:
// `xxx…` (1000000 characters).
std::string between(std::string_view text, std::string_view open = "`", std::string_view close = "`");

// `text` in double quotes with the escapes of every display form, cut short in the same way:
// "xxx…" (1000000 characters).
std::string quoted(std::string_view text);

// `value` in its display form (<iri>, "text"@lang, "5"^^<datatype>), each text in it cut short
// in the same way: <urn:xxx…> (5000 characters).
std::string display(const value::Value& value);

// The length of `text` in characters, as `cut` counts them.
std::size_t chars(std::string_view text);

}  // namespace qn_core::shown
