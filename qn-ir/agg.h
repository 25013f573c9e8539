#pragma once

// Aggregates of an Aggregate operator (Agg, AggFunc) and the sort keys of OrderLimit and
// RowNumber (Key). They are defined in expr.h, beside the expressions they hold.

#include "qn-ir/expr.h"
