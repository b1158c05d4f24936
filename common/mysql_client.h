#pragma once
#include <memory>
#include <string>
#include <vector>

#include <mysql.h>

// Time limits of a MySQL connection, in seconds; 0 means none. connect: to reach the
// server and get its greeting; read and write: the longest the server may stay silent,
// or take nothing, during a call. Used for the agent's own connections and, as far as
// each program takes them, for its mysqldump and mysql children.
struct MYSQL_TIMEOUTS {
    int connect = 30;
    int read = 600;
    int write = 600;
};

// The limits new connections start with (process-wide; the programs set them from their
// settings, [mysql] in Vandrel.ini).
void SetDefaultMySqlTimeouts(const MYSQL_TIMEOUTS& timeouts);
MYSQL_TIMEOUTS DefaultMySqlTimeouts();

// Settings of one connection, filled by the caller from a tblserver row. The error
// field carries back the reason of a failed ConnectMySql.
struct MYSQL_CONN_INFO {
    std::string host;
    std::string user;
    std::string password;
    bool use_ssl = false;
    std::string ssl_key;     // key file
    std::string ssl_cert;    // certificate file
    std::string ssl_ca;      // CA file
    std::string ssl_capath;  // CA folder
    std::string ssl_cipher;  // cipher list
    int port = 0;
    MYSQL_TIMEOUTS timeouts = DefaultMySqlTimeouts();
    std::string error;
    unsigned int errorNumber = 0;  // the client library's number of that reason; 0 when canceled
};

// A new connection, or nullptr with info.error set to "MySQL error: %s\n".
// With use_ssl the connection must be encrypted; when a CA file or folder is given,
// the server's certificate and name are verified against it.
MYSQL* ConnectMySql(MYSQL_CONN_INFO& info);

// Whether a failed connection's error number means that the server could not be reached
// or did not greet in time (rather than that it answered with a refusal).
bool ServerDidNotAnswer(unsigned int errorNumber);
// Of those, the ones where the server was reached but did not greet within the connect
// limit (a refused or unknown host fails at once instead).
bool ServerNeverGreeted(unsigned int errorNumber);

// Closes a connection; nullptr is ignored.
void CloseMySql(MYSQL* conn);

// Shuts down the socket of every open connection of this process, so that a call blocked
// on one of them returns at once with an error (a canceled job must not wait on a server
// that says nothing). Safe from any thread.
void AbortMySqlConnections();

// Owns a connection and closes it with CloseMySql.
struct MySqlCloser {
    void operator()(MYSQL* conn) const { CloseMySql(conn); }
};
using MySqlHandle = std::unique_ptr<MYSQL, MySqlCloser>;

// Every database the server lists, appended to `list` in the server's order.
bool ListDatabases(MYSQL* conn, std::vector<std::string>& list, std::string& error);

// Selects `database` on the connection (it stays selected) and appends its tables.
bool ListTables(MYSQL* conn, const std::string& database, std::vector<std::string>& list,
                std::string& error);

// True when the database exists afterwards; an existing one is left untouched.
bool CreateDatabaseIfMissing(MYSQL* conn, const std::string& database, std::string& error);

// True when no such database exists afterwards; a missing one is no error.
bool DropDatabaseIfExists(MYSQL* conn, const std::string& database, std::string& error);

// Whether the server takes database names without regard to letter case
// (lower_case_table_names 1 or 2, as on Windows and macOS servers). A Linux server keeps
// "Shop" and "shop" apart, and then only the exact name is the target. False when the
// server cannot be asked.
bool ServerIgnoresNameCase(MYSQL* conn);

// The databases a server keeps for itself: information_schema, performance_schema, mysql,
// sys (any letter case).
bool IsSystemDatabase(const std::string& name);

// A name as a MySQL identifier: in backticks, every backtick doubled.
std::string QuoteMySqlIdentifier(const std::string& name);
