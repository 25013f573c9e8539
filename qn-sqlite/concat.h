#pragma once

// `qn_concat(a1, ..., an)`: the texts of its arguments joined, as `a1 || ... || an` gives them
// (NULL when one is NULL, a number in SQLite's text form, the bytes of a blob), built once.
// A chain of `||` materialises the text of every link, so over large values it takes many times
// the memory of its answer; this function reads each argument where SQLite holds it, refuses a
// result longer than the connection's length limit before allocating it (SQLite's "string or
// blob too big"), and hands its one buffer to SQLite.
//
// A call takes at most SQLite's limit of arguments (1000). A longer list is a chain that still builds
// the text once: `qn_concat_part(a1, ..., ak)` returns the text so far as a pointer value, which
// the next `qn_concat_part` or the closing `qn_concat` takes as its first argument and appends
// to, as in `qn_concat(qn_concat_part(qn_concat_part(a1, ...), ...), ..., an)`.
//
// `qn_concat_len(n1, ..., nk)`: the sum of the lengths `n1..nk` (NULL when one is NULL), or
// "string or blob too big" when it passes the length limit. Given the arguments' lengths where
// they are known without their texts, it refuses a CONCAT before any text is read; a sum feeds
// the next call like any length, so a longer list is a chain too.

#include "qn-sqlite/lib.h"

struct sqlite3;

namespace qn_sqlite {

[[nodiscard]] Result<void> register_concat(sqlite3* db);

}  // namespace qn_sqlite
