#include "qn-core/shown.h"

#include <algorithm>

#include "qn-core/utf8.h"
#include "qn-core/value.h"

namespace qn_core::shown {

Cut cut(std::string_view text) {
  if (text.size() <= kChars) return {std::string(text), std::nullopt};
  std::size_t chars = 0, end = text.size();
  for (std::size_t i = 0; i < text.size(); ++chars) {
    if (chars == kChars) end = i;
    i += std::max<std::size_t>(utf8::sequence_length(text, i), 1);
  }
  if (chars <= kChars) return {std::string(text), std::nullopt};
  return {std::string(text.substr(0, end)) + "\u2026", chars};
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

}  // namespace qn_core::shown
