// The SPARQL parser on any bytes: a query, an update or an error, never a crash. The raw-text
// scanners run on the same bytes.

#include <cstdint>
#include <string>
#include <utility>

#include "fuzz/check.h"
#include "qn-sparql/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = qn_fuzz::text_of(data, size);
  static const std::pair<std::string, std::string> kPrefixes[] = {{"ex", "http://example.org/"}};
  qn_sparql::parse::PrefixEnv env;
  env.prefixes = kPrefixes;
  auto parsed = qn_sparql::parse::parse(text, env);
  if (!parsed && parsed.error().message().empty()) qn_fuzz::broken("an error without a message");
  (void)qn_sparql::parse::first_keyword(text);
  (void)qn_sparql::parse::operation_keywords(text);
  return 0;
}
