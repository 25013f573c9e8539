/*
 * Reads and converts the Cypher error variant. `message` and `span` inspect whichever alternative
 * is held. `into_core` consumes the error and maps each alternative onto the shared error kind.
 * Only a Syntax error keeps a position there, computed by `core_span`; an Unsupported error's span
 * is dropped.
 */
#include "qn-cypher/error.h"

namespace qn_cypher::error {

std::string CypherError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        // A Core error has no message field of its own, so its text comes from the wrapped shared
        // error.
        if constexpr (std::is_same_v<T, Core>) return e.error.message();
        else return e.message;
      },
      static_cast<const variant&>(*this));
}

std::optional<Span> CypherError::span() const {
  if (const auto* s = std::get_if<Syntax>(this)) return s->span;
  if (const auto* u = std::get_if<Unsupported>(this)) return u->span;
  return std::nullopt;
}

qn_core::Error CypherError::into_core(std::string_view text) && {
  namespace ce = qn_core::error;
  if (auto* c = std::get_if<Core>(this)) return std::move(c->error);
  if (auto* s = std::get_if<Syntax>(this)) {
    const CorePosition p = core_span(text, s->span.start);
    return ce::Parse{ce::Language::Cypher, ce::Position{p.line, p.column}, std::move(s->message)};
  }
  if (auto* u = std::get_if<Unsupported>(this)) return ce::Unsupported{std::move(u->message)};
  // Core, Syntax and Unsupported returned above, so only Eval is left for std::get.
  return ce::Eval{ce::Language::Cypher, std::move(std::get<Eval>(*this).message)};
}

CorePosition core_span(std::string_view text, std::uint64_t offset) {
  const std::uint64_t clamped = std::min<std::uint64_t>(offset, text.size());
  std::string_view prefix = text.substr(0, clamped);
  // An offset on a UTF-8 continuation byte is inside a character. The prefix is emptied, giving
  // 1:1 while the clamped offset is kept; for "é" (two bytes), offset 1 gives 1:1.
  if (clamped != 0 && clamped != text.size() &&
      (static_cast<unsigned char>(text[clamped]) & 0xC0) == 0x80)
    prefix = {};
  CorePosition pos;
  pos.offset = clamped;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (prefix[i] == '\n') {
      ++pos.line;
      line_start = i + 1;
    }
  }
  for (std::size_t i = line_start; i < prefix.size(); ++i)
    if ((static_cast<unsigned char>(prefix[i]) & 0xC0) != 0x80) ++pos.column;
  return pos;
}

}  // namespace qn_cypher::error
