#pragma once

// What the checks share to fail: the syntax error they raise most, and the nesting guard.

#include <string>
#include <utility>

#include "qn-cypher/error.h"
#include "qn-cypher/sema/check.h"

namespace qn_cypher::sema::check {

// A failed check: a syntax error with the message and span.
inline std::unexpected<CypherError> syntax_error(std::string message, Span span) {
  return std::unexpected(CypherError::syntax(std::move(message), span));
}

// The error for a tree nested past `kMaxNesting`, at the span where the limit was reached.
inline CypherError too_deep(Span span) { return CypherError::syntax("query nests too deeply", span); }

// Counts one level of the checks' recursion in `ctx` for its lifetime.
class Nesting {
 public:
  // Fails with `too_deep` past `kMaxNesting`.
  [[nodiscard]] static error::Result<Nesting> enter(const CheckCtx& ctx, Span span) {
    if (ctx.depth >= kMaxNesting) return std::unexpected(too_deep(span));
    ++ctx.depth;
    return Nesting(ctx);
  }
  Nesting(Nesting&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
  Nesting& operator=(Nesting&&) = delete;
  ~Nesting() {
    if (ctx_) --ctx_->depth;
  }

 private:
  explicit Nesting(const CheckCtx& ctx) : ctx_(&ctx) {}
  const CheckCtx* ctx_;
};

}  // namespace qn_cypher::sema::check
