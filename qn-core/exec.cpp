/*
 * Implements the non-virtual helpers of Executor on top of its virtual query and execute, the
 * debug text of SqlValue, Params placeholder numbering, and a per-thread cache of the memory
 * blocks TableRows uses. rows, first_row and query_i64 collect from query. insert_rows batches
 * rows into statements of power-of-two sizes. TableRows takes kept blocks through reuse and hands
 * its own back through recycle on destruction or move-assignment.
 */
#include "qn-core/exec.h"

#include <fmt/format.h>

namespace qn_core::exec {
namespace {

// Text between double quotes with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        else
          out += c;
    }
  }
  out += '"';
  return out;
}

// Formats each element with fmt's default formatting, comma-separated inside brackets.
template <class T>
std::string list_text(const std::vector<T>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("{}", v[i]);
  }
  return out + "]";
}

}  // namespace

std::string SqlValue::debug() const {
  switch (kind()) {
    case Kind::Null: return "Null";
    case Kind::Integer: return fmt::format("Integer({})", *as_integer());
    case Kind::Real: return fmt::format("Real({})", *as_real());
    case Kind::Text: return "Text(" + quoted(*as_text()) + ")";
    case Kind::Blob: return "Blob(" + list_text(*as_blob()) + ")";
    case Kind::IntArray: return "IntArray(" + list_text(*as_int_array()) + ")";
    case Kind::ValueArray: {
      std::string out = "ValueArray([";
      // Recurses into each element's own debug text.
      for (std::size_t i = 0; i < as_value_array()->size(); ++i) out += (i ? ", " : "") + (*as_value_array())[i].debug();
      return out + "])";
    }
  }
  return "Null";
}

std::string Params::push(SqlValue v) {
  values_.push_back(std::move(v));
  // Numbered after the push, so placeholders are 1-based and match the value's position: the third
  // push returns "?3".
  return "?" + std::to_string(values_.size());
}

Result<std::vector<std::vector<SqlValue>>> Executor::rows(std::string_view sql, const Params& params) {
  std::vector<std::vector<SqlValue>> out;
  auto r = query(sql, params, [&](Row row) -> Result<void> {
    // Copies the cells, because the row span is valid only during the callback.
    out.emplace_back(row.begin(), row.end());
    return {};
  });
  if (!r) return std::unexpected(std::move(r).error());
  return out;
}

Result<std::optional<std::vector<SqlValue>>> Executor::first_row(std::string_view sql, const Params& params) {
  std::optional<std::vector<SqlValue>> out;
  auto r = query(sql, params, [&](Row row) -> Result<void> {
    // Only the first row is kept, but the callback succeeds for every row, so the statement still
    // runs to its end.
    if (!out) out.emplace(row.begin(), row.end());
    return {};
  });
  if (!r) return std::unexpected(std::move(r).error());
  return out;
}

// The base Executor supports no backup; a binding that can copy overrides this.
Result<void> Executor::copy_into(std::string_view) { return fail(error::MissingCapability{"backup"}); }

Result<void> Executor::query_ints(std::string_view sql, const Params& params, IntRowFn on_row) {
  std::vector<std::int64_t> cells;
  return query(sql, params, [&](Row row) -> Result<void> {
    // One buffer serves all rows and is cleared per row. A row with any non-Integer cell returns
    // before on_row, so it is skipped without stopping the query.
    cells.clear();
    for (const SqlValue& v : row) {
      const std::int64_t* i = v.as_integer();
      if (!i) return {};
      cells.push_back(*i);
    }
    return on_row(std::span<const std::int64_t>(cells));
  });
}

Result<std::optional<std::int64_t>> Executor::query_i64(std::string_view sql, const Params& params) {
  auto row = first_row(sql, params);
  if (!row) return std::unexpected(std::move(row).error());
  // No row, an empty row, or a first cell that is not an Integer all give none rather than an
  // error.
  if (!*row || (*row)->empty()) return std::optional<std::int64_t>{};
  if (const auto* v = (**row)[0].as_integer()) return std::optional<std::int64_t>{*v};
  return std::optional<std::int64_t>{};
}

Result<void> Executor::insert_rows(std::string_view into, std::size_t width, std::size_t count,
                                   FnRef<void(std::size_t, std::vector<SqlValue>&)> cells) {
  // Parts of 2^k rows, at most 2^8: a handful of statement texts serve every count and stay
  // prepared, and a part binds well under SQLite's limit of parameters.
  constexpr std::size_t kMaxShift = 8;
  Params params;
  std::string sql;
  for (std::size_t next = 0; next < count;) {
    // Picks the largest power of two not above the rows left, capped at 256, so 300 rows go as
    // parts of 256, 32, 8 and 4.
    std::size_t shift = kMaxShift;
    while ((std::size_t{1} << shift) > count - next) --shift;
    const std::size_t n = std::size_t{1} << shift;
    sql = "INSERT INTO ";
    sql += into;
    sql += " VALUES ";
    // Placeholders restart at ?1 in each statement and run row by row, so row r, column c binds
    // ?(r*width+c+1). This matches the order in which cells appends values.
    std::size_t placeholder = 0;
    for (std::size_t r = 0; r < n; ++r) {
      sql += r == 0 ? "(" : ", (";
      for (std::size_t c = 0; c < width; ++c) {
        if (c > 0) sql += ", ";
        sql += '?';
        sql += std::to_string(++placeholder);
      }
      sql += ')';
    }
    auto& values = params.values();
    values.clear();
    values.reserve(n * width);
    // Values are cleared and refilled for each part. cells must append exactly width values per
    // row for the values to line up with the placeholders.
    for (std::size_t i = next; i < next + n; ++i) cells(i, values);
    auto done = execute(sql, params);
    if (!done) return std::unexpected(std::move(done).error());
    next += n;
  }
  return {};
}

namespace {

// The blocks of spent table rows a thread keeps: one of each, of bounded size.
struct KeptRows {
  // A thread keeps at most one block of each kind, and only blocks whose capacity is at most 2^16
  // elements, which bounds idle memory per thread.
  static constexpr std::size_t kKeep = 1;
  static constexpr std::size_t kMaxCells = std::size_t{1} << 16;
  std::vector<std::vector<SqlValue>> cells;
  std::vector<std::vector<std::size_t>> starts;
};

KeptRows& kept_rows() {
  // Because the store is thread_local, kept blocks never cross threads and need no locking.
  thread_local KeptRows kept;
  return kept;
}

}  // namespace

void TableRows::reuse() {
  KeptRows& kept = kept_rows();
  // Takes a kept cell block only when cells_ owns no memory yet, so an already grown block is not
  // replaced.
  if (!kept.cells.empty() && cells_.capacity() == 0) {
    cells_ = std::move(kept.cells.back());
    kept.cells.pop_back();
  }
  if (!kept.starts.empty()) {
    starts_ = std::move(kept.starts.back());
    kept.starts.pop_back();
  }
}

void TableRows::recycle() noexcept {
  KeptRows& kept = kept_rows();
  // Clears the block before keeping it, so only its capacity survives. push_back may throw on
  // allocation inside this noexcept path that the destructor runs, so a failure just drops the
  // block.
  if (cells_.capacity() > 0 && cells_.capacity() <= KeptRows::kMaxCells && kept.cells.size() < KeptRows::kKeep) {
    cells_.clear();
    try {
      kept.cells.push_back(std::move(cells_));
    } catch (...) {
    }
  }
  if (starts_.capacity() > 0 && starts_.capacity() <= KeptRows::kMaxCells && kept.starts.size() < KeptRows::kKeep) {
    starts_.clear();
    try {
      kept.starts.push_back(std::move(starts_));
    } catch (...) {
    }
  }
}

}  // namespace qn_core::exec
