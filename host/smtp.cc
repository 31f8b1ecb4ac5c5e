#include "host/smtp.h"

namespace zrn {

// The SMTP dialogue fills this pass; the spool files wait until then.
void mail_delivery_pass() {}

}  // namespace zrn
