// SMTP delivery of the mail spool.
//
// mail_delivery_pass sends every committed spool file over one SMTP
// connection and moves each to the log folder (delivered) or the error
// folder (refused). The delivery thread (host/spool.h) runs one pass per
// wake-up.
#pragma once

namespace zrn {

// One delivery pass over the spool folder. The SMTP dialogue is not built
// yet: until it is, a pass sends nothing and leaves every file in the spool
// folder for a later pass.
void mail_delivery_pass();

}  // namespace zrn
