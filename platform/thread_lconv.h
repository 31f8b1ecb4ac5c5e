// The locale's numeric and monetary conventions (localeconv) without a write
// that threads share.
//
// The C library's localeconv fills one static structure at every call, in
// whatever thread calls it. The ODBC driver for PostgreSQL calls it for
// every floating-point and numeric cell it hands over (to put the locale's
// decimal point in the text), so request threads that print such columns at
// the same time all write the same few cache lines, and the processors wait
// for each other there: at 8 clients a 1,000-row page with one real column
// spent some 5 % of the server's time on one load after that call.
//
// The server processes therefore define localeconv themselves: each thread
// fills a structure of its own from the same locale data (nl_langinfo, which
// reads the calling thread's locale, as the C library's localeconv does), so
// every caller reads what it read before and no thread writes where another
// reads. A thread fills its structure again only when the data of its
// locale's numeric or monetary category are others than at its last call.
// The servers export the symbol, so that the drivers they load bind
// to it (host/CMakeLists.txt); a structure stays valid, as the standard
// says, until the same thread calls localeconv again.
//
// own_lconv_linked is called at start-up so that the definition is linked
// into the program; it says whether localeconv is this one.
#pragma once

namespace zrn {

bool own_lconv_linked();

}  // namespace zrn
