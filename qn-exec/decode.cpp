/*
 * Turns the cells of a generated statement into result values by the domain of each column. `cell`
 * chooses the path from the Dom: identifiers go through `term`/`term_at`, which try the inline
 * encoding, then the query's synthetic terms, then the write transaction's local terms, then the
 * shared TermCache, and last a load from the term table. List cells are parsed by JsonParser, and
 * each element is fed back through `cell`. Path cells are parsed, reversed if needed, and rebuilt
 * as path text with `append_json_string`. `cell_into` puts a small per-decoder table of recent
 * terms in front of `term`.
 */
#include "qn-exec/decode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "qn-core/codec.h"
#include "qn-core/term.h"
#include "qn-core/utf8.h"
#include "qn-exec/path/row.h"
#include "qn-exec/udf_fn.h"

namespace qn_exec::decode {

namespace {

using qn_core::fail;
using qn_core::error::InvalidQuery;

// Wraps the text as an InvalidQuery failure, which any Result-returning function here can return
// directly.
std::unexpected<qn_core::Error> invalid(std::string text) { return fail(InvalidQuery{std::move(text)}); }

// Used by skip_ws and by the trailing-text check in Decoder::list.
bool is_json_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

// --- TermCache ---

std::optional<Value> TermCache::get(ObjectId id) {
  // The lock covers only the lookup and the copy out. The caller gets its own Value, so no
  // reference into the LRU outlives the lock.
  std::lock_guard lock(mu_);
  if (Value* v = lru_.get(id)) return *v;
  return std::nullopt;
}

void TermCache::put(ObjectId id, Value v) {
  std::lock_guard lock(mu_);
  lru_.put(id, std::move(v));
}

std::size_t TermCache::size() {
  std::lock_guard lock(mu_);
  return lru_.size();
}

// --- computed ---

std::optional<Value> computed(const SqlValue& cell, std::uint8_t kind) {
  // A Mixed cell carries a form. The term form returns none here because only Decoder::cell, which
  // has the executor, can look the identifier up. The Value form goes on as Any through the checks
  // below.
  auto k = static_cast<NativeKind>(kind);
  if (k == NativeKind::Mixed) {
    // A stored term's identifier needs the dictionary (see Decoder::cell).
    const SqlValue part = udf_fn::mixed_part(cell);
    switch (udf_fn::mixed_form(cell)) {
      case udf_fn::MixedForm::Term: return std::nullopt;
      case udf_fn::MixedForm::Iri: return Value::iri(*part.as_text()).canonical();
      case udf_fn::MixedForm::Literal: return udf_fn::unboxed_value(*part.as_text());
      case udf_fn::MixedForm::Value: k = NativeKind::Any; break;
    }
  }
  // Under Double an integer widens, so 3 becomes Double 3.0. Under Bool 0 is false and any other
  // integer is true. Under other kinds it stays an integer.
  if (const auto* i = cell.as_integer()) {
    if (k == NativeKind::Double) return Value(qn_core::value::Double{static_cast<double>(*i)});
    if (k == NativeKind::Bool) return Value::boolean(*i != 0);
    return Value::integer(*i);
  }
  // NaN, which SQLite cannot hold as a real, is its own key and decodes as that real would.
  std::optional<double> real;
  if (const auto* r = cell.as_real()) real = *r;
  else if (udf::is_nan_cell(cell)) real = std::nan("");
  if (real) {
    if (k == NativeKind::Bool) return Value::boolean(*real != 0.0);  // NaN != 0: true
    return Value(qn_core::value::Double{*real});
  }
  if (const auto* t = cell.as_text()) {
    // A computed IRI that names a node is that node, as the same IRI written in the query is.
    if (k == NativeKind::Iri) return Value::iri(*t).canonical();
    if (k == NativeKind::Literal) return udf_fn::unboxed_value(*t);
    return Value::str(*t);
  }
  // Beside numbers and strings a boolean is held as its comparison key.
  if (const auto* b = cell.as_blob(); b && k == NativeKind::Any)
    if (auto x = udf::bool_of_key(*b)) return Value::boolean(*x);
  // Reached for NULL and for blobs that are not a boolean key under Any; the caller reads that as
  // no value.
  return std::nullopt;
}

// --- Decoder ---

Result<std::optional<ResultValue>> Decoder::cell(Executor& exec, const SqlValue& c, const Dom& dom) {
  // NULL is no value under every domain and is checked before any type check, so a NULL never
  // raises "expected ...".
  if (c.is_null()) return std::nullopt;
  // Term columns hold only identifiers, so for example a real 1.5 fails with "expected a term id".
  if (dom.as<Dom::Term>()) {
    const auto* i = c.as_integer();
    if (!i) return invalid("expected a term id, got " + c.debug());
    QN_TRY_ASSIGN(Value v, term(exec, ObjectId::from_i64(*i)));
    return ResultValue(std::move(v));
  }
  if (const auto* n = dom.as<Dom::Native>()) {
    // A Mixed cell that names a stored term is resolved through the dictionary. Every other form
    // is left to `computed`.
    if (n->kind == NativeKind::Mixed)
      if (auto id = udf_fn::mixed_term(c)) {
        QN_TRY_ASSIGN(Value v, term(exec, *id));
        return ResultValue(std::move(v));
      }
    auto v = computed(c, static_cast<std::uint8_t>(n->kind));
    // When `computed` gives none, as for a blob, the result is no value rather than an error.
    if (!v) return std::nullopt;
    return ResultValue(std::move(*v));
  }
  if (const auto* l = dom.as<Dom::List>()) {
    const auto* t = c.as_text();
    if (!t) return invalid("expected a list, got " + c.debug());
    QN_TRY_ASSIGN(ResultValue out, list(exec, *t, *l->element));
    return out;
  }
  // Under TermOrList an integer is one term and a text is a JSON list whose elements are decoded
  // as terms.
  if (dom.as<Dom::TermOrList>()) {
    if (const auto* i = c.as_integer()) {
      QN_TRY_ASSIGN(Value v, term(exec, ObjectId::from_i64(*i)));
      return ResultValue(std::move(v));
    }
    if (const auto* t = c.as_text()) {
      QN_TRY_ASSIGN(ResultValue out, list(exec, *t, Dom::term()));
      return out;
    }
    return invalid("expected a term or list, got " + c.debug());
  }
  // Every remaining domain reads the cell as path_json. Only a Path domain marked reversed flips
  // it; when `p` is null the path is read forward.
  const auto* p = dom.as<Dom::Path>();
  const auto* t = c.as_text();
  if (!t) return invalid("expected path_json, got " + c.debug());
  QN_TRY_ASSIGN(ResultValue out, path(exec, *t, p && p->reversed));
  return out;
}

Result<void> Decoder::cell_into(Executor& exec, const SqlValue& c, const Dom& dom, std::optional<ResultValue>& out) {
  const auto* i = c.as_integer();
  // Only integer cells under a term domain take the fast path. Every other cell goes through
  // `cell`, and its result replaces `out`.
  if (i && (dom.as<Dom::Term>() || dom.as<Dom::TermOrList>())) {
    QN_TRY_ASSIGN(const Value* v, recent_term(exec, ObjectId::from_i64(*i)));
    // If `out` already holds a Value, assigning into it reuses its storage; otherwise a copy is
    // emplaced.
    if (Value* held = out ? out->as_value() : nullptr) *held = *v;
    else out.emplace(*v);
    return {};
  }
  QN_TRY_ASSIGN(out, cell(exec, c, dom));
  return {};
}

Result<const Value*> Decoder::recent_term(Executor& exec, ObjectId id) {
  // An inline identifier carries its value in its bits. It is decoded into scratch_, which the
  // next inline call overwrites, so the pointer returned lasts only until then.
  QN_TRY_ASSIGN(auto inl, qn_core::codec::decode_inline(id));
  if (inl) {
    scratch_ = std::move(*inl);
    return &scratch_;
  }
  // The table is made on first use, so decoders that never call cell_into do not allocate the
  // kRecent slots.
  if (!recent_) recent_ = std::make_unique<std::array<std::optional<Recent>, kRecent>>();
  // The low bits hold the tag, shared by most identifiers: the slot comes from the mixed bits.
  auto& slot = (*recent_)[(id.bits() * 0x9E3779B97F4A7C15ULL) >> (64 - kRecentBits)];
  // Each slot holds one identifier. A different identifier in the slot is replaced: two
  // identifiers that share a slot and alternate reload through `term` on every call.
  if (!slot || slot->id != id) {
    QN_TRY_ASSIGN(Value v, term(exec, id));
    slot.emplace(Recent{id, std::move(v)});
  }
  return &slot->v;
}

Result<ResultValue> Decoder::list(Executor& exec, std::string_view text, const Dom& element) {
  JsonParser parser(text);
  auto json = parser.value();
  // The parser stops after one value. Anything but white space after it, as in "[1] x", rejects
  // the whole text.
  bool trailing = json && std::any_of(text.begin() + static_cast<std::ptrdiff_t>(parser.pos()), text.end(),
                                      [](char ch) { return !is_json_ws(ch); });
  if (!json || trailing) return invalid("bad list " + qn_core::value::quote(text));
  const auto* items = std::get_if<Json::Array>(&json->v);
  // A valid JSON value that is not an array, such as "5", fails here.
  if (!items) return invalid("not a list: " + qn_core::value::quote(text));
  ResultValue::List out;
  out.reserve(items->size());
  SqlValue c;
  for (const Json& j : *items) {
    // Each element is turned back into an SQL cell so the element domain decodes it as it would a
    // column cell. Null and nested arrays become NULL and so decode to no value.
    if (const auto* i = std::get_if<std::int64_t>(&j.v)) c = SqlValue::integer(*i);
    else if (const auto* d = std::get_if<double>(&j.v)) c = SqlValue::real(*d);
    else if (const auto* s = std::get_if<std::string>(&j.v)) c = SqlValue::text(*s);
    else c = SqlValue::null();
    QN_TRY_ASSIGN(auto v, cell(exec, c, element));
    out.push_back(std::move(v));
  }
  return ResultValue::list(std::move(out));
}

Result<Value> Decoder::term(Executor& exec, ObjectId id) { return term_at(exec, id, false); }

// Synthetic identifiers are absent from the dictionary, so they must be found before any load.
// local_terms_ is only filled inside a write transaction.
Result<Value> Decoder::term_at(Executor& exec, ObjectId id, bool is_datatype) {
  QN_TRY_ASSIGN(auto inl, qn_core::codec::decode_inline(id));
  if (inl) return std::move(*inl);
  if (!synthetic_.empty()) {
    // The binary search relies on synthetic_ being sorted ascending by identifier.
    auto it = std::lower_bound(synthetic_.begin(), synthetic_.end(), id,
                               [](const auto& entry, ObjectId key) { return entry.first < key; });
    if (it != synthetic_.end() && it->first == id) return it->second;
  }
  if (in_write_tx_) {
    if (auto it = local_terms_.find(id); it != local_terms_.end()) return it->second;
  }
  if (auto hit = cache_.get(id)) return std::move(*hit);
  QN_TRY_ASSIGN(Value v, load(exec, id, is_datatype));
  // Terms read inside a write transaction may be uncommitted, so they stay in local_terms_ and
  // never enter the shared cache.
  if (in_write_tx_) local_terms_.emplace(id, v);
  else cache_.put(id, v);
  return v;
}

Result<Value> Decoder::load(Executor& exec, ObjectId id, bool is_datatype) {
  // The identifier's payload is the row key. A row whose tag differs from the identifier's tag
  // counts as missing, giving "unknown term id".
  QN_TRY_ASSIGN(qn_core::Tag tag, id.tag());
  QN_TRY_ASSIGN(auto row, qn_core::term::load_term(exec, static_cast<std::int64_t>(id.payload())));
  if (!row || row->tag != tag) return invalid("unknown term id " + id.text());
  std::optional<std::string> datatype;
  // A datatype is an IRI, whose own row names no datatype; one level is all a sound file needs,
  // and a damaged row that names itself must not recurse without end.
  if (row->dt && !is_datatype) {
    // The datatype is looked up with is_datatype set, so its own datatype column is ignored. If it
    // decodes to something other than an IRI, the term is built without a datatype.
    QN_TRY_ASSIGN(Value dt, term_at(exec, ObjectId::from_i64(*row->dt), true));
    if (const auto* iri = dt.as<qn_core::value::Iri>()) datatype = iri->iri;
  }
  std::optional<std::string_view> dt_view, lang_view;
  if (datatype) dt_view = *datatype;
  if (row->lang) lang_view = *row->lang;
  return qn_core::codec::value_from_term(tag, row->lex, dt_view, lang_view);
}

Result<std::string> Decoder::lexical(Executor& exec, ObjectId id) {
  // Path text uses the lexical form of each node, predicate and statement identifier.
  QN_TRY_ASSIGN(Value v, term(exec, id));
  return v.lexical();
}

Result<ResultValue> Decoder::path(Executor& exec, std::string_view text, bool reversed) {
  using path::row::HopKind;
  auto parsed = path::row::Path::from_json(text);
  if (!parsed) return invalid("bad path_json " + qn_core::value::quote(text));
  auto& p = *parsed;
  // Reversal turns nodes [a,b,c] with hops [e1 out, e2 out] into [c,b,a] with [e2 in, e1 in]. Each
  // hop is now walked from its other end, so its direction flips.
  if (reversed) {
    std::reverse(p.nodes.begin(), p.nodes.end());
    std::reverse(p.edges.begin(), p.edges.end());
    for (auto& hop : p.edges) {
      hop.dir = hop.dir == path::automaton::Dir::Forward ? path::automaton::Dir::Backward : path::automaton::Dir::Forward;
    }
  }
  std::string out = "{\"nodes\":[";
  for (std::size_t i = 0; i < p.nodes.size(); ++i) {
    if (i) out += ',';
    QN_TRY_ASSIGN(std::string lex, lexical(exec, p.nodes[i]));
    append_json_string(out, lex);
  }
  out += "],\"edges\":[";
  for (std::size_t i = 0; i < p.edges.size(); ++i) {
    const auto& hop = p.edges[i];
    std::string pred;
    // A virtual predicate has a fixed IRI and no dictionary row; any other predicate is a term
    // identifier.
    if (auto iri = path::row::virtual_pred_iri(hop.p)) {
      pred = *iri;
    } else {
      QN_TRY_ASSIGN(pred, lexical(exec, ObjectId::from_i64(hop.p)));
    }
    QN_TRY_ASSIGN(std::string eid, lexical(exec, hop.eid));
    if (i) out += ',';
    out += "{\"eid\":";
    append_json_string(out, eid);
    out += ",\"p\":";
    append_json_string(out, pred);
    out += ",\"dir\":";
    out += hop.dir == path::automaton::Dir::Forward ? "\"out\"" : "\"in\"";
    out += '}';
  }
  out += "]}";
  // The path comes back as a plain string value holding the JSON text.
  return ResultValue(Value::str(out));
}

// --- JSON ---

std::optional<Json> JsonParser::value() { return value_at(0); }

void JsonParser::skip_ws() {
  while (pos_ < text_.size() && is_json_ws(text_[pos_])) ++pos_;
}

std::optional<Json> JsonParser::value_at(int depth) {
  // The first character after white space chooses the reader: '"' a string, '[' an array, "null"
  // the null literal, anything else a number. So "true" and "false" fail as an empty number run.
  skip_ws();
  if (pos_ >= text_.size()) return std::nullopt;
  char c = text_[pos_];
  if (c == '"') return string();
  if (c == '[') return array(depth);
  if (text_.substr(pos_, 4) == "null") {
    pos_ += 4;
    return Json{Json::Null{}};
  }
  return number();
}

bool JsonParser::hex4(std::uint32_t& out) {
  // Digits are consumed only when all four are hex, so "00e9" gives 0xE9 and advances by four,
  // while "00g9" fails without moving.
  if (pos_ + 4 > text_.size()) return false;
  out = 0;
  for (int k = 0; k < 4; ++k) {
    char h = text_[pos_ + static_cast<std::size_t>(k)];
    std::uint32_t d = 0;
    if (h >= '0' && h <= '9') d = static_cast<std::uint32_t>(h - '0');
    else if (h >= 'a' && h <= 'f') d = static_cast<std::uint32_t>(h - 'a' + 10);
    else if (h >= 'A' && h <= 'F') d = static_cast<std::uint32_t>(h - 'A' + 10);
    else return false;
    out = out * 16 + d;
  }
  pos_ += 4;
  return true;
}

std::optional<Json> JsonParser::string() {
  ++pos_;  // the opening quote
  std::string out;
  while (true) {
    if (pos_ >= text_.size()) return std::nullopt;
    char c = text_[pos_++];
    if (c == '"') break;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos_ >= text_.size()) return std::nullopt;
    char e = text_[pos_++];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!hex4(cp)) return std::nullopt;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low = 0;
          if (text_.substr(pos_, 2) != "\\u") return std::nullopt;
          pos_ += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return std::nullopt;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        qn_core::utf8::append(out, cp);
        break;
      }
      default: out += e; break;
    }
  }
  // Unescaped bytes are copied unchecked, so the finished string is checked as UTF-8 and invalid
  // text fails the parse.
  if (!qn_core::utf8::valid(out)) return std::nullopt;
  return Json{std::move(out)};
}

std::optional<Json> JsonParser::array(int depth) {
  // Depth counts the arrays entered. Nesting that reaches kMaxDepth fails instead of recursing
  // further.
  if (depth >= kMaxDepth) return std::nullopt;
  ++pos_;  // "["
  Json::Array items;
  skip_ws();
  if (pos_ < text_.size() && text_[pos_] == ']') {
    ++pos_;
    return Json{std::move(items)};
  }
  while (true) {
    auto item = value_at(depth + 1);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
    skip_ws();
    if (pos_ >= text_.size()) return std::nullopt;
    // After each element only ',' or ']' may follow. In "[1,]" the ']' reaches number as an empty
    // run and fails.
    char c = text_[pos_++];
    if (c == ']') return Json{std::move(items)};
    if (c != ',') return std::nullopt;
  }
}

std::optional<Json> JsonParser::number() {
  // Takes the longest run of number characters, then checks it as an integer or a float. The
  // character that ends the run is left for array to check.
  std::size_t start = pos_;
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E') ++pos_;
    else break;
  }
  std::string_view run = text_.substr(start, pos_ - start);
  if (run.empty()) return std::nullopt;
  // An integer: an optional sign and decimal digits within range.
  std::string_view digits = run;
  if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
  // from_chars rejects a leading '+', so it is stripped first. An integer outside int64, such as
  // 9223372036854775808, fails this check and is read below as a double.
  if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
    std::int64_t n = 0;
    std::string_view body = run[0] == '+' ? run.substr(1) : run;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), n);
    if (ec == std::errc() && ptr == body.data() + body.size()) return Json{n};
  }
  // A float: an optional sign, digits with an optional fraction, an optional exponent.
  std::size_t i = (run[0] == '+' || run[0] == '-') ? 1 : 0;
  std::size_t mant = 0;
  while (i < run.size() && run[i] >= '0' && run[i] <= '9') ++i, ++mant;
  if (i < run.size() && run[i] == '.') {
    ++i;
    while (i < run.size() && run[i] >= '0' && run[i] <= '9') ++i, ++mant;
  }
  // The mantissa needs at least one digit, so "-" and "." fail while "1." and ".5" are accepted.
  if (mant == 0) return std::nullopt;
  if (i < run.size() && (run[i] == 'e' || run[i] == 'E')) {
    ++i;
    if (i < run.size() && (run[i] == '+' || run[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < run.size() && run[i] >= '0' && run[i] <= '9') ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  // The pattern must cover the whole run, so "1-2" and "1e5e" fail.
  if (i != run.size()) return std::nullopt;
  std::string_view body = run[0] == '+' ? run.substr(1) : run;
  double x = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), x);
  // For example, 1e400 is read again by strtod and gives infinity with its sign kept.
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves x alone on overflow and underflow; read the magnitude again.
    x = std::strtod(std::string(body).c_str(), nullptr);
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return Json{x};
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (ch == '"') {
      out += "\\\"";
    } else if (ch == '\\') {
      out += "\\\\";
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  // The reserve makes room for the text and two quotes; escapes may still grow the string.
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

}  // namespace qn_exec::decode
