#pragma once
#include <mysql.h>

#include <functional>
#include <string>
#include <vector>

#include "mysql_client.h"
#include "selection_text.h"

class TtblJob;
class TtblServer;
class TJobRunContext;
struct TDumpCommands;

// Names compared without regard to letter case. IndexOfMySqlName gives -1 when the name
// is not in the list.
bool SameMySqlName(const std::string& a, const std::string& b);
int IndexOfMySqlName(const std::vector<std::string>& list, const std::string& name);
// Database and table names compared as their server compares them: exactly, or without
// regard to letter case when it ignores case (ServerIgnoresNameCase).
bool SameMySqlName(const std::string& a, const std::string& b, bool ignoresCase);
int IndexOfMySqlName(const std::vector<std::string>& list, const std::string& name, bool ignoresCase);

// ---- against the live server ----

// A job's first connection to the server its dumps read, asked quietly (it reads the
// databases' defaults). False, logged as "Failed to connect to the MySQL server: ...", when
// the server took the connection and did not greet within the connect limit: every dump
// of the job would wait as long again, so the job ends. Any other failure is true with no
// connection and `error` the reason: mysqldump then reports it for each item.
bool connect_dump_source(const TtblServer& server, MySqlHandle& conn, std::string& error, TJobRunContext* thread);

// The server's databases / a database's tables, appended to the list; a failure is logged.
bool get_database_list(MYSQL* conn, const TtblServer& server, std::vector<std::string>& list, TJobRunContext* thread);
bool get_table_list(MYSQL* conn, const TtblServer& server, const std::string& database,
                    std::vector<std::string>& list, TJobRunContext* thread);

// The selection is kept taken apart, one entry per database with its tables (none: the
// whole database), so that a name holding "[", "]" or "," stays whole; a job's stored
// selection text becomes entries through parse_selection_text.

// The databases and tables that the job's filter patterns match on the server.
bool select_filtered_items(TtblJob* job, const TtblServer& server, std::vector<TSelectionEntry>& selection,
                           TJobRunContext* thread);

// Backup items for the selection, appended to job->backupItems: one per database, or one
// per table for an entry with tables (or for every table with tablelevel 1).
bool select_backup_items(TtblJob* job, const TtblServer& server, const TDumpCommands& commands,
                         const std::vector<TSelectionEntry>& selection, TJobRunContext* thread);

// What remains of the server's databases after the excluded entries: one entry per
// database in the server's order, whole or limited to the tables that remain; a database
// whose every table is excluded is left out. `keep`, when given, may leave out more: it
// gets a database and whether an excluded entry named it with tables. False on a
// connection or listing failure.
bool exclude_selection_lines(const TtblServer& server, const std::vector<TSelectionEntry>& excluded,
                             std::vector<TSelectionEntry>& selection, TJobRunContext* thread,
                             const std::function<bool(const std::string&, bool)>& keep = nullptr);

// Backup items for everything on the server except the excluded entries.
bool select_excluded_items(TtblJob* job, const TtblServer& server, const TDumpCommands& commands,
                           const std::vector<TSelectionEntry>& excluded, TJobRunContext* thread);

// Makes the folder of a backup file (with its parents) when it is missing.
bool create_backup_path(TJobRunContext* thread, const std::string& file);
