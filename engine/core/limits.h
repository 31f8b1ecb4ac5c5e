// The size limits of the template language and of the request's records:
// every buffer size and nesting bound the engine enforces, in one place.
//
// A size counts the terminator (a value of kValueBufferSize bytes keeps
// 8,191 characters). The routines that fill a buffer enforce its limit where
// they fill it and fail, never cut, where a cut would change what a text
// means (SQL, paths, headers). Included by the records and the routines
// that use the limits; it includes nothing of the engine.
#pragma once

#include <cstdint>

namespace zrn {

// ---- the interpreter and its blocks
constexpr int32_t kBodyBufferSize = 24576;  // a block body: 24,575 characters
constexpr int32_t kMaxBodyChars = kBodyBufferSize - 1;
constexpr int32_t kWorkTextSize = 1024;     // a block head's texts
constexpr int32_t kMaxRunDepth = 48;        // nested levels: block bodies and includes
constexpr int32_t kMaxTemplateBytes = 16 * 1024 * 1024;  // a template file

// ---- the request context
constexpr int32_t kTemplateDirSize = 260;
constexpr int32_t kQueryNameSize = 100;
constexpr int32_t kMaxTableColumns = 512;
constexpr int32_t kErrorCodeSize = 6;  // five digits and the terminator

// ---- expressions, names and variables
constexpr int32_t kValueBufferSize = 8192;  // every value: 8,191 characters
// Limits that keep evaluation off the end of the worker's stack: the
// nesting of operators in one expression, and the nesting of expressions
// evaluated inside others (arguments of built-ins, indexes). An expression
// beyond either fails as a syntax error (11010).
constexpr int32_t kMaxEvalDepth = 1000;
constexpr int32_t kMaxNestedEvaluations = 64;
constexpr int32_t kIndexBufferSize = 1024;  // index expression of name[index]
constexpr int32_t kTargetSize = 1024;       // a target keeps 1,023 characters
constexpr int32_t kExpandBufferSize = 16384;  // the assembled result of a substitution
constexpr int32_t kExpandValueSize = 8192;    // one substituted expression's value
constexpr int32_t kEscapeBufferSize = 8192;   // one escaped value

// ---- paths and error pages
constexpr int32_t kTemplatePathSize = 1024;  // every template path text
constexpr int32_t kMaxTemplatePathChars = kTemplatePathSize - 1;
constexpr int32_t kFilePathSize = 1024;       // a physical path: 1,023 characters
constexpr int32_t kShortFilePathSize = 256;   // paths of delete, copy, rename and profiles: 255
constexpr int32_t kErrorMessageSize = 512;  // code + "c"
constexpr int32_t kErrorTextSize = 2048;    // every other text of the page

// ---- queries
constexpr int32_t kMaxQueryColumns = 512;
constexpr int32_t kColumnNameSize = 128;         // a column name keeps 127 characters
constexpr int32_t kQueryValueSize = 1024;        // Name, DataSource, MaxRows: 1,023 characters
constexpr int32_t kSqlTextSize = 16384;          // Sql: 16,383 characters
constexpr int32_t kQueryMoreSize = 8192;         // zrnDbQueryMore's Sql and the extended text: 8,191
constexpr int32_t kTransactionBodySize = 32768;  // a zrnDbTransaction body: 32,767 characters
constexpr int32_t kTransactionBodyChars = kTransactionBodySize - 1;

// ---- result tables
constexpr int32_t kDefaultTextColumnWidth = 20;
constexpr int32_t kTableRowBufferSize = 2048;       // a query table row: 2,047 characters
constexpr int32_t kTableHeaderBufferSize = 16384;   // the header row
constexpr int32_t kTableHeaderAppendSize = 8192;    // each header append is bounded by this
constexpr int32_t kFileTableRowSize = 32768;        // a file table row
constexpr int32_t kFileFieldChars = kFileTableRowSize - 1;  // a field keeps no more of its file text
constexpr int32_t kCellTextChars = 1023;            // Text and Header values
constexpr int32_t kTableFileSize = 256;             // File and Password values
constexpr int32_t kDelimiterSize = 512;             // Delimiter value
constexpr int32_t kSubstituteBufferSize = 1024;     // a value while it is substituted
constexpr int32_t kMaxExpansionDepth = 48;          // zrnIf blocks nested in a cell text

// ---- print levels and mail
constexpr int32_t kLevelTextSize = 16384;      // a level's collected text: 16,383 characters
constexpr int32_t kLevelRenderSize = 32768;    // a rendered level text
constexpr int32_t kPrintValueSize = 4096;      // a head value as read
constexpr int32_t kMailFieldSize = 1024;       // From, To and Subject as rendered
constexpr int32_t kMailCcSize = 4096;          // CC as rendered
constexpr int32_t kMailAttachSize = 256;       // Attach as rendered
constexpr int32_t kMailSendModeSize = 512;     // SendMode as rendered
constexpr int32_t kFileLineChars = 1023;       // a line of an inserted file is read in such pieces
// An escaped line: every byte may become a six-byte entity.
constexpr int32_t kEscapedLineSize = kFileLineChars * 6 + 1;

}  // namespace zrn
