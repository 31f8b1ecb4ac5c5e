// The ODBC definitions of a PostgreSQL data source as the tests write them
// and as docs/configuration.md shows them (the documentation test holds the
// two to the same text).
//
// The driver is psqlODBC's ANSI library; Servername is a host name or the
// folder of the cluster's local socket.
#pragma once

#include <string>

namespace zrn::test {

// The odbcinst.ini section that names psqlODBC's driver library.
inline std::string postgres_odbcinst_section(const std::string& driver_path) {
  return "[PostgreSQL ANSI]\nDriver=" + driver_path + "\n";
}

// The odbc.ini section of data source dsn on a PostgreSQL server.
inline std::string postgres_odbc_section(const std::string& dsn, const std::string& servername, int port,
                                         const std::string& database, const std::string& user) {
  return "[" + dsn + "]\nDriver=PostgreSQL ANSI\nServername=" + servername + "\nPort=" + std::to_string(port) +
         "\nDatabase=" + database + "\nUsername=" + user + "\n";
}

}  // namespace zrn::test
