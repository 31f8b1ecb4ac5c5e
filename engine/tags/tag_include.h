// zrnInclude Template | Script | Code = path >
//
// Runs another template in place: its path is mapped like the request's
// template path (engine/core/template_path.h) and the template runs through the
// interpreter as a nested level of the including one, with the request's
// variables, queries and reply. A path too long for kTemplatePathSize
// fails the tag (a cut path would name another file).
#pragma once

#include "lang/parser.h"

namespace zrn {

struct RequestContext;

// The included template's result (kTagExitLoop counts as kTagGoOn), or
// kTagStop when the head is wrong or the path is refused.
int tag_include(RequestContext& ctx, Parser& p, const char* text);

}  // namespace zrn
