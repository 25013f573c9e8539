// The Cypher front end (range masking, subquery extraction, dialect prepass, parser and
// conversion) on any bytes: a query or an error, never a crash. The error is also turned into
// the shared error with its line and column, as it leaves the front end.

#include <cstdint>

#include "fuzz/check.h"
#include "qn-cypher/parse/adapter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = qn_fuzz::text_of(data, size);
  auto parsed = qn_cypher::parse::adapter::parse_range(text, 0, text.size());
  if (!parsed) {
    qn_core::Error e = std::move(parsed).error().into_core(text);
    if (e.message().empty()) qn_fuzz::broken("an error without a message");
  }
  return 0;
}
