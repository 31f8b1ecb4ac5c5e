// The server's beep: a BEL written to the controlling terminal, when the
// process has one. Without a terminal it does nothing.
#pragma once

namespace zrn {

// The frequency and duration are those the template asked for; a terminal
// bell has neither, so they are not used.
void beep(int frequency_hz, int duration_ms);

}  // namespace zrn
