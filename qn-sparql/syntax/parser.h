#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qn-sparql/syntax/algebra.h"
#include "qn-sparql/syntax/syntax_error.h"

namespace qn_sparql::syntax {

// Deepest nesting of groups, brackets, triple terms, paths, blank-node lists and calls the parser
// accepts, and the greatest height of the tree it builds (nesting plus the links of left-nested
// operator and join chains). Deeper text is a syntax error rather than a risk to the stack.
inline constexpr int kMaxNesting = 256;
inline constexpr int kMaxHeight = 1024;

// A SPARQL 1.1 query and update parser with the RDF 1.2 additions (triple terms, reified
// triples, annotations, directional language tags, VERSION). Hand-written recursive descent.
//
// Configure it once (prefixes, optional base), then parse any number of texts. The parse
// entries are const and keep their state on their own stack, so one configured parser may be
// used from several threads at once.
class Parser {
 public:
  // Declares `name:` as `ns`; declaring a name again replaces its namespace. Fails with the
  // IRI validator's message when `ns` is not an absolute IRI.
  [[nodiscard]] std::expected<void, std::string> declare_prefix(std::string_view name, std::string_view ns);

  // Sets the base IRI for relative references (the system itself sets none: without a BASE in
  // the text, a relative IRI is a syntax error). Fails like declare_prefix.
  [[nodiscard]] std::expected<void, std::string> set_base(std::string_view base);

  // Parses `text` as a whole query / a whole update request. PREFIX and BASE in the text apply
  // to that call only.
  [[nodiscard]] std::expected<Query, SyntaxError> parse_query(std::string_view text) const;
  [[nodiscard]] std::expected<Update, SyntaxError> parse_update(std::string_view text) const;

 private:
  std::vector<std::pair<std::string, std::string>> prefixes_;
  std::optional<std::string> base_;
};

}  // namespace qn_sparql::syntax
