/*
 * Tests how SQL text is split into single statements, and that the schema text splits into the
 * expected objects in the expected order. The splitter trims whitespace, drops empty statements
 * and comments, and keeps quoted text and trigger bodies whole. It also keeps a last statement
 * that has no semicolon.
 */
#include "qn-core/storage/schema.h"

#include <gtest/gtest.h>

namespace qn_core::storage {
namespace {

TEST(SplitStatements, Cases) {
  // name only labels a failing case in the output.
  struct Case {
    std::string_view name;
    std::string_view text;
    std::vector<std::string> want;
  };
  // A -- comment becomes a line feed, so what follows on the next line stays separated. A lone
  // minus is kept as arithmetic. A semicolon inside quotes, even after a doubled quote, ends
  // nothing. A trigger runs through its END; whatever the letter case or the space before the
  // semicolon.
  const Case cases[] = {
      {"plain", "CREATE TABLE a(x);\n  CREATE TABLE b(y);  ", {"CREATE TABLE a(x);", "CREATE TABLE b(y);"}},
      {"no final semicolon", "SELECT 1; SELECT 2", {"SELECT 1;", "SELECT 2"}},
      {"empty statements dropped", ";;  ; SELECT 1;;", {"SELECT 1;"}},
      {"comment becomes a line feed", "SELECT 1 -- one; two\n+ 2;", {"SELECT 1 \n+ 2;"}},
      {"comment at the end adds nothing", "SELECT 1; -- done", {"SELECT 1;"}},
      {"single minus kept", "SELECT 3 - 1;", {"SELECT 3 - 1;"}},
      {"quoted dashes and semicolons", "SELECT '--;x'; SELECT 'it''s;';", {"SELECT '--;x';", "SELECT 'it''s;';"}},
      {"trigger body stays whole",
       "CREATE TRIGGER t BEFORE DELETE ON a BEGIN SELECT 1; SELECT RAISE(ABORT, 'no;'); END; SELECT 2;",
       {"CREATE TRIGGER t BEFORE DELETE ON a BEGIN SELECT 1; SELECT RAISE(ABORT, 'no;'); END;", "SELECT 2;"}},
      {"trigger in lower case", "create trigger t before delete on a begin select 1; end  ;",
       {"create trigger t before delete on a begin select 1; end  ;"}},
      {"unfinished trigger kept at the end", "CREATE TRIGGER t BEGIN SELECT 1;",
       {"CREATE TRIGGER t BEGIN SELECT 1;"}},
      {"empty", "  \n-- only a comment\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_statements(c.text), c.want) << c.name;
}

TEST(SplitStatements, SchemaTextHoldsTheObjectsInOrder) {
  // The schema text opens with a comment line, so splitting must also strip it from the first
  // statement.
  EXPECT_TRUE(schema_text().starts_with("-- Quarnel format version 1.\n"));
  auto stmts = split_statements(schema_text());
  const std::vector<std::string> heads = {
      "CREATE TABLE meta", "CREATE TABLE term", "CREATE UNIQUE INDEX term_key", "CREATE INDEX term_num",
      "CREATE TABLE tx", "CREATE UNIQUE INDEX tx_instant", "CREATE TABLE triple", "CREATE INDEX live_spo",
      "CREATE INDEX live_pos", "CREATE INDEX live_osp", "CREATE INDEX hist_spo", "CREATE INDEX hist_pos",
      "CREATE INDEX hist_osp", "CREATE INDEX valid_p", "CREATE INDEX log_add", "CREATE INDEX log_ret",
      "CREATE TABLE volatile", "CREATE TABLE pred_multi", "CREATE TABLE pred_value_end",
      "CREATE TRIGGER triple_value_end", "CREATE VIEW event", "CREATE TRIGGER triple_no_delete",
      "CREATE TRIGGER triple_retract_once", "CREATE TRIGGER triple_no_replace", "CREATE TRIGGER term_no_replace",
      "CREATE TRIGGER tx_no_replace", "CREATE TRIGGER term_no_delete", "CREATE TRIGGER term_no_update",
      "CREATE TRIGGER tx_no_delete", "CREATE TRIGGER tx_no_update"};
  // Sizes are compared first so that the indexed loop cannot read past the end of stmts.
  ASSERT_EQ(stmts.size(), heads.size());
  for (std::size_t i = 0; i < heads.size(); ++i) {
    // Requiring a space or an opening parenthesis after the head stops a name from matching a
    // longer one, such as term against term_key.
    EXPECT_TRUE(stmts[i].starts_with(heads[i] + " ") || stmts[i].starts_with(heads[i] + "(")) << stmts[i];
    // No statement may still carry comment text after splitting.
    EXPECT_EQ(stmts[i].find("--"), std::string::npos) << stmts[i];
  }
}

}  // namespace
}  // namespace qn_core::storage
