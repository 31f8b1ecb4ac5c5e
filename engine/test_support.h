// Helpers for the engine's unit tests: a request context with submitted
// variables, cookies and uploads filled in as the receiver would.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "engine/context.h"
#include "engine/eval.h"
#include "engine/variables.h"
#include "host/request.h"
#include "lang/text.h"

namespace zrn::testing_support {

struct Outcome {
  int rc;
  std::string value;
};

inline Outcome evaluate(RequestContext& ctx, const char* expression,
                        const RowContext& row = kNoRow) {
  static char out[kValueBufferSize];
  out[0] = '\0';
  int rc = compute_exp(ctx, expression, out, sizeof out, row);
  return {rc, out};
}

inline void add_pair(SubmittedPair& pair, const char* name, const char* value) {
  text_assign(pair.name, name);
  text_assign(pair.value, value);
}

// URL variables come first, so add them before any form variable.
inline void add_url_variable(Request& r, const char* name, const char* value) {
  add_pair(r.variables[r.variable_count], name, value);
  ++r.variable_count;
  ++r.url_count;
}

inline void add_form_variable(Request& r, const char* name, const char* value) {
  add_pair(r.variables[r.variable_count], name, value);
  ++r.variable_count;
}

inline void add_cookie(Request& r, const char* name, const char* value) {
  add_pair(r.cookies[r.cookie_count], name, value);
  ++r.cookie_count;
}

inline void add_upload(Request& r, const char* name, const char* value, const char* temp_name) {
  UploadEntry& upload = r.uploads[r.upload_count++];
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

}  // namespace zrn::testing_support
