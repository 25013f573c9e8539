#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qn-cypher/ast.h"
#include "qn-cypher/error.h"
#include "qn-cypher/parse/prepass.h"
#include "qn-cypher/syntax/tree.h"

namespace qn_cypher::parse::adapter {

// One extracted `CALL { }` subquery: its parsed body, the variables it imports, and where it
// was written (`CALL` to the closing brace); the placeholder call starts at `written.start`.
struct Sub {
  ast::Query query;
  std::vector<ast::Name> imports;
  span::Span written;
};

// The context of one range's conversion. Borrows the statement text (as received, not
// blanked), the prepass record and the extracted subqueries; marks which recorded time
// selections were attached, so that none is silently lost.
class Ctx {
 public:
  Ctx(std::string_view text, const prepass::Prepass& prepass, const std::vector<Sub>& subs)
      : text_(text), prepass_(prepass), subs_(subs), used_(prepass.exts.size(), false) {}

  // The text between two offsets, trimmed of Unicode white space; empty when the offsets are
  // out of order or not on character boundaries.
  std::string text(std::uint64_t start, std::uint64_t end) const;
  // The first recorded time selection whose key is `key`, copied.
  std::optional<ast::TimeSel> take_ext(std::uint64_t key);
  // The match mode recorded for the `MATCH` clause starting at `key`.
  ast::MatchMode mode_at(std::uint64_t key) const;
  // The extracted subquery whose placeholder the parser read at `at`, if `n` names one there.
  const Sub* sub(std::uint64_t n, std::uint64_t at) const;
  // A recorded time selection attached to no query part.
  const prepass::ScopeExt* unattached() const;

  std::string_view source() const { return text_; }

 private:
  std::string_view text_;
  const prepass::Prepass& prepass_;
  const std::vector<Sub>& subs_;
  std::vector<bool> used_;
};

// Parses the byte range [start, end) of `text` (the whole statement) into a query: masks the
// rest, extracts the `CALL { }` subqueries, runs the dialect prepass, parses and converts.
[[nodiscard]] error::Result<ast::Query> parse_range(std::string_view text, std::uint64_t start,
                                                    std::uint64_t end);
// `parse_range` for a range `level` subqueries deep.
[[nodiscard]] error::Result<ast::Query> parse_range_at(std::string_view text, std::uint64_t start,
                                                       std::uint64_t end, unsigned level);

[[nodiscard]] error::Result<ast::Query> convert_query(Ctx& ctx, const syntax::Query& q);
[[nodiscard]] error::Result<ast::SingleQuery> convert_single(Ctx& ctx, const syntax::SingleQuery& q);
[[nodiscard]] error::Result<ast::PatternPart> convert_part(Ctx& ctx, const syntax::PatternPart& part);
[[nodiscard]] error::Result<ast::Projection> convert_projection(Ctx& ctx, const syntax::Projection& p);
[[nodiscard]] error::Result<std::vector<ast::SetItem>> convert_set(Ctx& ctx, const std::vector<syntax::SetItem>& items);
[[nodiscard]] error::Result<std::vector<std::vector<ast::Name>>> labels_and(Ctx& ctx, const syntax::LabelExpr& e);
[[nodiscard]] error::Result<std::vector<ast::Name>> labels_and_one(Ctx& ctx, const syntax::LabelExpr& e);
[[nodiscard]] error::Result<std::vector<ast::Name>> plain_labels(Ctx& ctx, const syntax::LabelExpr& e);

ast::Name name_of(const syntax::Ident& id);

}  // namespace qn_cypher::parse::adapter
