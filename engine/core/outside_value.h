// Outside values: values that came from outside the template, whatever the
// template does with them afterwards. They are
// - what the client sent: the submitted form and URL variables, cookies and
//   CGI fields, and what SubmittedName and SubmittedValue return;
// - what a database holds: the columns of a query, read as q.col, as a
//   column of the row being printed (print levels, table cells), or joined
//   by ValueList and QuotedValueList;
// - what the file tags read (zrnFileGetLine, zrnFileGetChar), what
//   zrnGetProfile reads, what zrnSocketRcvText receives and the output a
//   program gives zrnRun's outvar;
// - every value computed from one of these: the result of every operator
//   ("&", arithmetic, comparisons, logic) and of every built-in is an
//   outside value when an operand or argument was one (Chr(form.a + 0) is
//   text the client chose, one character at a time);
// - the names the server publishes from text that may hold them: the
//   request's template (CurTemplateName__, CurrentPath), a file name
//   (CurFileName__), a command line (EXEFile), a query's name and data
//   source (CurQueryName__, CurDataSource__) when they were built from an
//   outside value, and the data source of a form;
// - template variable elements assigned from any of these (the element
//   keeps the mark until it is assigned again).
// The template's own text and the settings are not outside values, nor is
// what the template builds from them alone. A marked number still stands in
// SQL code as a number (engine/core/substitute.h), so a page that computes
// with a client's number reads as before; a mark changes no control flow:
// zrnIf, zrnWhile and the other conditions read the value, not its mark.
// Likewise the value of "c implies a : b" is the branch chosen with that
// branch's own marks: the condition only chooses between the template's
// branches, as a zrnIf chooses between its bodies, and puts none of its
// text into the value.
//
// Whatever reads such a value notes it (note_outside_value): the name
// lookup for the request's values and the query columns, get_variable for a
// marked element, a built-in that returns outside text from its own code.
// An OutsideReadScope around an evaluation tells which marks it read;
// scopes nest, and what an inner scope saw counts for the outer one too,
// except inside an UncountedReads (the condition of implies).
//
// Query texts hold such values to their place (engine/core/substitute.h);
// the tags that assign them mark the variables they assign, and command
// lines keep their characters as written (engine/tags/tag_run.h).
#pragma once

#include "engine/core/context.h"

namespace zrn {

inline void note_outside_value(RequestContext& ctx, OutsideMark mark = kOutsideValue) {
  ctx.run.outside_read = static_cast<OutsideMark>(ctx.run.outside_read | mark);
}

class OutsideReadScope {
 public:
  explicit OutsideReadScope(RequestContext& ctx) : ctx_(ctx), outer_(ctx.run.outside_read) {
    ctx_.run.outside_read = kNotOutside;
  }
  ~OutsideReadScope() { ctx_.run.outside_read = static_cast<OutsideMark>(ctx_.run.outside_read | outer_); }
  OutsideReadScope(const OutsideReadScope&) = delete;
  OutsideReadScope& operator=(const OutsideReadScope&) = delete;
  // The marks read since the scope began (kNotOutside: none).
  OutsideMark marks() const { return ctx_.run.outside_read; }

 private:
  RequestContext& ctx_;
  OutsideMark outer_;
};

// When active, what is read while it lives does not count for the value
// being computed around it: the marks are those from before it.
class UncountedReads {
 public:
  explicit UncountedReads(RequestContext& ctx, bool active = true)
      : ctx_(ctx), outer_(ctx.run.outside_read), active_(active) {}
  ~UncountedReads() {
    if (active_) ctx_.run.outside_read = outer_;
  }
  UncountedReads(const UncountedReads&) = delete;
  UncountedReads& operator=(const UncountedReads&) = delete;

 private:
  RequestContext& ctx_;
  OutsideMark outer_;
  bool active_;
};

}  // namespace zrn
