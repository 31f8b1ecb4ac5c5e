// The print level and mail header records of zrnPrint and zrnMail.
//
// The render state's `table.print_levels` list (engine/render/render_state.h)
// holds one level per nesting of the print or mail tag being run, outermost
// first; a zrnMail level owns a mail header. Every text is owned by its record (null when absent).
#pragma once

#include <cstdint>
#include <memory>

#include "base/text.h"

namespace zrn {

struct MailHeader {
  HeapText from;
  HeapText to;
  HeapText subject;
  HeapText cc;
  HeapText type;
  HeapText attach;
  HeapText send_mode;
};

struct PrintLevel {
  HeapText group_expression;
  HeapText header_text;
  HeapText footer_text;
  HeapText last_group_value;
  HeapText file;
  HeapText password;
  HeapText preformat;
  HeapText htmlformat;
  int32_t open = 0;
  int32_t same = 0;
  std::unique_ptr<MailHeader> mail_header;  // present exactly for zrnMail levels
};

}  // namespace zrn
