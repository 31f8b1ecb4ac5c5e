// The query scope: a named query's columns and row count read in
// expressions (#q.column#, #q.recordcount#) and the value lists
// ValueList(q.column) and QuotedValueList(q.column).
//
// #q.column# reads the query's first row once and keeps it for the rest of
// the request (a later read does not run the query again); while q is
// being printed it gives the printed row's value. #q.recordcount# counts
// the rows up to the row limit then in force, unless a printing or an
// earlier count already knows them. A value list runs the query anew every
// time and joins one column of every row with ","; QuotedValueList puts
// each value in single quotes with its inner quotes doubled. A list that
// would not fit the value buffer fails rather than being cut.
//
// Every value read here is an outside value (engine/core/outside_value.h); a
// value list is marked as one, the row count is the server's own number.
//
// A statement that changes data is never run by these reads. Permissions
// are checked on the query's text each time it is executed. A read that
// gives no value returns 0 and leaves the decision to the name lookup.
#pragma once

#include <cstdint>

#include "engine/core/compute.h"

namespace zrn {

struct RequestContext;
struct QueryRecord;

// buffer holds the column name and receives the value (size bytes). 1 or 0.
int query_value(RequestContext& ctx, const char* query_name, char* buffer, int32_t size, const RowContext& row);

// The query's row count as decimal text into out. 1 or 0.
int record_count(RequestContext& ctx, QueryRecord& query, char* out, int32_t size);

// The value list of one column of the query name (quoted: each value in
// single quotes) into buffer (size bytes). 1, or 0 when the query is
// unknown, fails or its list would not fit.
int value_list(RequestContext& ctx, const char* name, const char* column, bool quoted, char* buffer,
               int32_t size);

}  // namespace zrn
