// Helpers for the engine's unit tests: a request context with submitted
// variables, cookies and uploads filled in as the receiver would, and a
// request's template run into a string sink.
#pragma once

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/text.h"
#include "engine/core/compute.h"
#include "engine/core/context.h"
#include "engine/core/interpreter.h"
#include "engine/core/variables.h"
#include "proto/reply.h"
#include "proto/request.h"

namespace zrn::testing_support {

struct Outcome {
  int rc;
  std::string value;
};

inline Outcome evaluate(RequestContext& ctx, const char* expression,
                        const RowContext& row = kNoRow) {
  static char out[kValueBufferSize];
  out[0] = '\0';
  int rc = static_cast<int>(compute_exp(ctx, expression, out, sizeof out, row));  // 1 or -1
  return {rc, out};
}

// What a failing call or routine shows in the table tests.
constexpr const char* kFails = "<fails>";

// The value of an expression, or kFails.
inline std::string value_or_fails(RequestContext& ctx, const char* expression, const RowContext& row = kNoRow) {
  Outcome out = evaluate(ctx, expression, row);
  return out.rc == 1 ? out.value : kFails;
}

// The text a routine writes into its std::string argument when it returns
// non-zero, else kFails: result_or_fails([&](std::string& out) { ... }).
template <typename Fn>
std::string result_or_fails(Fn fn) {
  std::string out;
  return fn(out) ? out : kFails;
}

// One row of a table of text in, text out.
struct TextCase {
  const char* in;
  const char* out;
};

inline void add_pair(SubmittedPair& pair, const char* name, const char* value) {
  text_assign(pair.name, name);
  text_assign(pair.value, value);
}

// URL variables come first, so add them before any form variable.
inline void add_url_variable(Request& r, const char* name, const char* value) {
  add_pair(*r.variables.slot(r.variable_count), name, value);
  ++r.variable_count;
  ++r.url_count;
}

inline void add_form_variable(Request& r, const char* name, const char* value) {
  add_pair(*r.variables.slot(r.variable_count), name, value);
  ++r.variable_count;
}

inline void add_cookie(Request& r, const char* name, const char* value) {
  add_pair(*r.cookies.slot(r.cookie_count), name, value);
  ++r.cookie_count;
}

inline void add_upload(Request& r, const char* name, const char* value, const char* temp_name) {
  UploadEntry& upload = *r.uploads.slot(r.upload_count++);
  text_assign(upload.name, name);
  text_assign(upload.value, value);
  text_assign(upload.temp_name, temp_name);
}

// The whole content of a file ("" when it cannot be read).
inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline std::string variable_value(RequestContext& ctx, const char* name, int32_t index = 0) {
  static char buffer[kValueBufferSize];
  text_copy_bounded(buffer, sizeof buffer, name);
  if (!get_variable(ctx, buffer, index, sizeof buffer)) return "<none>";
  return buffer;
}

// Runs the template at path ("" for none) as the request's template of ctx
// and returns the reply body, kept by a string sink; "(no end)" follows it
// when the reply was not ended.
inline std::string run_template_reply(RequestContext& ctx, const std::string& path) {
  StringSink sink;
  ReplySink* before = ctx.reply.sink;
  ctx.reply.sink = &sink;
  text_assign(ctx.run.template_path, path.c_str());
  run_request_template(ctx);
  end_reply(ctx.reply);
  ctx.reply.sink = before;
  return sink.ended ? sink.text() : sink.text() + "(no end)";
}

}  // namespace zrn::testing_support
