// HTML text helpers of the output tags and the text built-ins.
//
// html_escape writes a text so that a browser shows it as written: the
// double quote, "&", "<", ">" and the backquote become entities, carriage
// returns are dropped and every other byte (UTF-8 sequences too) is copied
// as it is. A piece is written only when it fits whole, so an entity is
// never cut in half.
//
// visible_text_length counts what a text shows on a page in a preformatted
// block: characters (not bytes) outside simple markup. A tag pair such as
// bold counts nothing, a link counts its text only, and a tag with
// attributes counts in full.
#pragma once

#include <cstdint>

namespace zrn {

// The longest piece html_escape writes for one byte ("&quot;").
constexpr int32_t kLongestEntityChars = 6;

// How html_escape frames its text: as it is, or as code in a "<PRE>" block.
enum class EscapeLayout : uint8_t { kPlain, kPreBlock };
// Writes text escaped into out (size bytes), after "<PRE>" and followed by
// "</PRE>" for kPreBlock. 1 when everything was written; 0 when the output
// stopped at the last piece that fits (it is still terminated).
int html_escape(const char* text, char* out, int32_t size, EscapeLayout layout);

// Visible characters of text as described above.
int32_t visible_text_length(const char* text);

}  // namespace zrn
