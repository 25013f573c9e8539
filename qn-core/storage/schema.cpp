/*
 * Holds the built-in schema as one raw SQL text and cuts such text into statements to run one at a
 * time. split_statements reads the text once, copying characters into a buffer and dropping "--"
 * comments outside quotes. It closes a statement at each ";" outside quotes, unless
 * incomplete_trigger finds a CREATE TRIGGER that has not yet reached its END. trim, ascii_upper
 * and is_space serve that test with fixed ASCII rules rather than the locale. The opener runs each
 * piece of schema_text() in order and also picks single statements out by their leading text, so
 * each trimmed statement must begin with its CREATE words.
 */
#include "qn-core/storage/schema.h"


namespace qn_core::storage {
namespace {

// Every table is STRICT. Statements, terms and transactions are never deleted and never
// change, but for the single retraction of a statement (t_ret, ret_kind); the triggers hold
// every connection to that, whatever SQL it runs. The no-replace triggers catch INSERT OR
// REPLACE, which deletes without firing DELETE triggers unless recursive triggers are on.
constexpr std::string_view kSchema = R"sql(-- Quarnel format version 1.
-- Counters, one row each; format_version decides whether a file is ours.
CREATE TABLE meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL) STRICT;

-- Terms that do not fit inline in an identifier. id is the payload; the identifier is
-- id << 4 | tag. dt and lang are coalesced in the key because UNIQUE treats NULLs as distinct.
CREATE TABLE term (
  id INTEGER PRIMARY KEY,
  tag INTEGER NOT NULL,
  lex TEXT NOT NULL,
  dt INTEGER,
  lang TEXT,
  num REAL
) STRICT;
CREATE UNIQUE INDEX term_key ON term(tag, lex, ifnull(dt, 0), ifnull(lang, ''));
CREATE INDEX term_num ON term(num) WHERE num IS NOT NULL;

CREATE TABLE tx (t INTEGER PRIMARY KEY, instant INTEGER NOT NULL) STRICT;
CREATE UNIQUE INDEX tx_instant ON tx(instant);

-- One row per statement ever asserted. eid is the statement's identifier (tag STMT).
CREATE TABLE triple (
  eid INTEGER PRIMARY KEY,
  s INTEGER NOT NULL,
  p INTEGER NOT NULL,
  o INTEGER NOT NULL,
  t_add INTEGER NOT NULL,
  t_ret INTEGER,
  v_from INTEGER,
  v_to INTEGER,
  ret_kind INTEGER
) STRICT;
-- Current state: partial covering indexes over live rows.
CREATE INDEX live_spo ON triple(s, p, o, t_ret, v_from, v_to) WHERE t_ret IS NULL;
CREATE INDEX live_pos ON triple(p, o, s, t_ret, v_from, v_to) WHERE t_ret IS NULL;
CREATE INDEX live_osp ON triple(o, s, p, t_ret, v_from, v_to) WHERE t_ret IS NULL;
-- Time travel: every row, newest first.
CREATE INDEX hist_spo ON triple(s, p, o, t_add DESC, t_ret, v_from, v_to);
CREATE INDEX hist_pos ON triple(p, o, s, t_add DESC, t_ret, v_from, v_to);
CREATE INDEX hist_osp ON triple(o, s, p, t_add DESC, t_ret, v_from, v_to);
CREATE INDEX valid_p ON triple(p, v_from, v_to) WHERE t_ret IS NULL;
CREATE INDEX log_add ON triple(t_add);
CREATE INDEX log_ret ON triple(t_ret, ret_kind) WHERE t_ret IS NOT NULL;

-- Per-subject entries outside the history; written by other programs, only read here.
CREATE TABLE volatile (
  s INTEGER NOT NULL,
  key INTEGER NOT NULL,
  value INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (s, key)
) STRICT, WITHOUT ROWID;

-- Predicates that ever held two statements with the same subject, predicate and object.
CREATE TABLE pred_multi (p INTEGER PRIMARY KEY) STRICT;

-- Predicates that ever held a statement with a value at an end: a transaction (tag 4) as subject,
-- a transaction or literal as object. The trigger keeps it for every writer of the file,
-- whatever program it runs.
CREATE TABLE pred_value_end (p INTEGER PRIMARY KEY) STRICT;
CREATE TRIGGER triple_value_end AFTER INSERT ON triple
WHEN (NEW.s & 15) = 4 OR (NEW.o & 15) >= 4
BEGIN
  INSERT OR IGNORE INTO pred_value_end(p) VALUES (NEW.p);
END;

CREATE VIEW event(t, eid, op, kind) AS
  SELECT t_add, eid, 'assert', NULL FROM triple
  UNION ALL
  SELECT t_ret, eid, 'retract', ret_kind FROM triple WHERE t_ret IS NOT NULL;

CREATE TRIGGER triple_no_delete BEFORE DELETE ON triple
BEGIN
  SELECT RAISE(ABORT, 'quarnel: triples are never deleted');
END;
CREATE TRIGGER triple_retract_once BEFORE UPDATE ON triple
WHEN OLD.t_ret IS NOT NULL
  OR NEW.eid IS NOT OLD.eid OR NEW.s IS NOT OLD.s OR NEW.p IS NOT OLD.p OR NEW.o IS NOT OLD.o
  OR NEW.t_add IS NOT OLD.t_add OR NEW.v_from IS NOT OLD.v_from OR NEW.v_to IS NOT OLD.v_to
  OR NEW.t_ret IS NULL
BEGIN
  SELECT RAISE(ABORT, 'quarnel: only a single retraction is allowed');
END;
CREATE TRIGGER triple_no_replace BEFORE INSERT ON triple
WHEN EXISTS (SELECT 1 FROM triple WHERE eid = NEW.eid)
BEGIN
  SELECT RAISE(ABORT, 'quarnel: eids are never reused');
END;
CREATE TRIGGER term_no_replace BEFORE INSERT ON term
WHEN EXISTS (SELECT 1 FROM term WHERE id = NEW.id)
BEGIN
  SELECT RAISE(ABORT, 'quarnel: term ids are never reused');
END;
CREATE TRIGGER tx_no_replace BEFORE INSERT ON tx
WHEN EXISTS (SELECT 1 FROM tx WHERE t = NEW.t)
BEGIN
  SELECT RAISE(ABORT, 'quarnel: transaction numbers are never reused');
END;
CREATE TRIGGER term_no_delete BEFORE DELETE ON term
BEGIN
  SELECT RAISE(ABORT, 'quarnel: terms are never deleted');
END;
CREATE TRIGGER term_no_update BEFORE UPDATE ON term
BEGIN
  SELECT RAISE(ABORT, 'quarnel: terms are immutable');
END;
CREATE TRIGGER tx_no_delete BEFORE DELETE ON tx
BEGIN
  SELECT RAISE(ABORT, 'quarnel: transactions are never deleted');
END;
CREATE TRIGGER tx_no_update BEFORE UPDATE ON tx
BEGIN
  SELECT RAISE(ABORT, 'quarnel: transactions are immutable');
END;
)sql";

// The six characters that isspace accepts in the "C" locale, tested directly so the result never
// depends on the current locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns a view into the same storage as `s`, valid only while that storage is; an input of
// spaces alone gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Only ASCII a to z change; every other byte, UTF-8 bytes included, is copied as is, so lengths
// and positions match the input.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A trigger's body holds semicolons of its own; it is complete only once it reaches END.
bool incomplete_trigger(std::string_view stmt) {
  // "CREATE TRIGGER" is 14 characters, so a statement of 13 or fewer cannot start with it.
  if (stmt.size() <= 13) return false;
  // An upper-cased copy lets "create trigger" and "end" match in any case; `tail` views this copy,
  // which lives until the function returns.
  std::string u = ascii_upper(stmt);
  if (!u.starts_with("CREATE TRIGGER")) return false;
  std::string_view tail = u;
  while (!tail.empty() && tail.back() == ';') tail.remove_suffix(1);
  while (!tail.empty() && is_space(tail.back())) tail.remove_suffix(1);
  // Trailing semicolons and spaces are stripped first: "... BEGIN INSERT ... VALUES (NEW.p);" ends
  // in ")" and is incomplete, so the splitter keeps reading; once "END;" arrives the tail ends in
  // END and the trigger is whole.
  return !tail.ends_with("END");
}

}  // namespace

// A view of a constant, valid for the whole run of the program.
std::string_view schema_text() { return kSchema; }

std::vector<std::string> split_statements(std::string_view text) {
  std::vector<std::string> out;
  std::string buf;
  // Set by an opening quote met outside a comment; while it is set, every character, "--" and ";"
  // included, is copied unchanged.
  bool in_quote = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_quote) {
      buf += c;
      if (c == '\'') in_quote = false;  // a doubled quote closes and reopens
      continue;
    }
    // A "--" outside quotes runs to the end of its line. Only the line break is kept, so the words
    // on either side stay apart, and `i = eol` plus the loop's increment resumes after the break.
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      std::size_t eol = text.find('\n', i);
      // A comment on a last line with no line break ends the text; what the buffer holds is still
      // kept by the check after the loop.
      if (eol == std::string_view::npos) break;
      buf += '\n';
      i = eol;
      continue;
    }
    buf += c;
    if (c == '\'') {
      in_quote = true;
    } else if (c == ';') {
      std::string_view stmt = trim(buf);
      // For an unfinished trigger the buffer is kept, ";" included, and reading goes on into its
      // body.
      if (incomplete_trigger(stmt)) continue;
      // A lone ";" (an empty statement) is dropped; `stmt` views `buf`, so it is copied into `out`
      // before the buffer is cleared.
      if (stmt != ";") out.emplace_back(stmt);
      buf.clear();
    }
  }
  // Text after the last ";" becomes a final statement without one; whitespace or comments alone
  // add nothing.
  if (std::string_view rest = trim(buf); !rest.empty()) out.emplace_back(rest);
  return out;
}

}  // namespace qn_core::storage
