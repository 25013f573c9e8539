// Path expression and view texts on any bytes. Each parses or fails cleanly; what parses is
// printed, and the printed text must parse back to the same value: the canonical path text is
// what compiled SQL hands to the path engine, and view texts travel the same way.

#include <cstdint>
#include <string>
#include <variant>

#include "fuzz/check.h"
#include "qn-core/value.h"
#include "qn-exec/path/syntax.h"
#include "qn-exec/path/view.h"
#include "qn-ir/display.h"

namespace {

namespace syntax = qn_exec::path::syntax;
using qn_ir::view::View;

// A fixed vocabulary: the default namespace and the prefixes ex and v.
class Vocab final : public syntax::VocabSource, public syntax::NameResolver {
 public:
  qn_core::Result<const syntax::NameResolver*> vocab() override { return this; }
  std::optional<std::string> prefix_iri(std::string_view prefix) const override {
    if (prefix == "ex") return std::string("http://example.org/");
    if (prefix == "v") return std::string("urn:quarnel:v:");
    return std::nullopt;
  }
  std::string resolve_bare(std::string_view name) const override { return "urn:quarnel:v:" + std::string(name); }
};

void path_round_trip(std::string_view text) {
  Vocab vocab;
  auto expr = syntax::parse(text, vocab);
  if (!expr) return;
  // Printing may refuse a link it cannot write unambiguously; what it writes must read back.
  for (bool canonical : {true, false}) {
    auto printed = qn_ir::display::text(*expr, canonical);
    if (!printed) continue;
    auto again = syntax::parse(*printed, vocab);
    if (!again) qn_fuzz::broken("a printed path does not parse", *printed + "\n" + again.error().message());
    if (!(*again == *expr)) qn_fuzz::broken("a printed path parses to another expression", *printed);
  }
}

// Every view in the forms the reader takes: the transaction part, then the valid-time part.
std::string view_text(const View& v) {
  std::string out = "now";
  if (v.is_history()) out = "history";
  if (const auto* as_of = v.as_of()) {
    if (const auto* tx = std::get_if<qn_ir::view::AsOfTx>(as_of)) out = "asOf/" + std::to_string(tx->tx);
    else out = "asOf/" + qn_core::value::format_datetime(std::get<qn_ir::view::AsOfInstant>(*as_of).ms, 0);
  }
  if (v.valid_at) out += ";validAt/" + qn_core::value::format_datetime(*v.valid_at, 0);
  return out;
}

void view_round_trip(std::string_view text) {
  auto view = qn_exec::path::view::parse_view(text);
  if (!view) return;
  std::string printed = view_text(*view);
  auto again = qn_exec::path::view::parse_view(printed);
  if (!again) qn_fuzz::broken("a printed view does not parse", printed);
  if (!(*again == *view)) qn_fuzz::broken("a printed view parses to another view", printed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = qn_fuzz::text_of(data, size);
  path_round_trip(text);
  view_round_trip(text);
  return 0;
}
