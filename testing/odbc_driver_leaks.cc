// The SQLite ODBC driver keeps a block of every connection it makes for as
// long as the process lives; the leak checker of the sanitizer build is
// told to pass over it (a full unwind is needed to see the driver's frames
// below the calls into it).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libsqlite3odbc.so\n"; }
