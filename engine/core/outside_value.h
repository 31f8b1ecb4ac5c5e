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
// - template variable elements assigned from any of these (the element
//   keeps the mark until it is assigned again).
// The template's own text, the settings and the numbers the evaluator
// computes (arithmetic other than "&", comparisons, logic) are not outside
// values, whatever they were computed from: a number cannot carry SQL, and
// a template may still build SQL from its own constants.
//
// Whatever reads such a value notes it (note_outside_value): the name
// lookup for the request's values and the query columns, get_variable for a
// marked element, a built-in that returns outside text from its own code.
// An OutsideReadScope around an evaluation tells which marks it read;
// scopes nest, and what an inner scope saw counts for the outer one too,
// except inside an UncountedReads (the operands of a computed number, the
// condition of implies).
//
// Query texts hold such values to their place (engine/core/substitute.h);
// the tags that assign them mark the variables they assign.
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
