#pragma once
#include "target_db.h"
#include <memory>
#include <string>
#include <vector>

#include "mysql_command.h"
#include "sync_items.h"

class TtblJob;
class TtblServer;
class TJobRunContext;

// The synchronisation engine: copies databases or tables from the job's source server to
// its target server by piping mysqldump into mysql, keeping a backup of what it copies when
// the job asks for it (syncmode 0). Sets job->status (0 succeeded, 1 partly, 2 failed,
// 3 canceled); true when it is 0. A run whose preparation succeeded ages the job's backups
// and the reports, whatever the items' outcome.
bool run_sync_job(TtblJob* job, TJobRunContext* thread);

// Everything before the first byte moves: the source server, the dump command, the backup
// folder, the items (with their commands and backup files) and the target databases.
// During it job->server, job->connection and job->syncList hold the target side.
bool prepare_sync_job(TtblJob* job, TJobRunContext* thread, std::vector<std::unique_ptr<DB_SYNC_DATA>>& items);

// The selection from the job's filter patterns on the source server, each database into
// a target database of its own name (appended). The server's own databases are taken
// only when a pattern's database mask is their name itself ("*" does not bring mysql to
// another server).
bool select_sync_filtered_items(TtblJob* job, const TtblServer& source, std::vector<TSyncSelection>& selection,
                                TJobRunContext* thread);

// selection in: what to leave out (only the source databases count); out: what to
// synchronise, one entry per database of the source server (in its order), whole or
// limited to the tables that remain, each into a target database of its own name. A
// database whose every table is left out is left out itself. The server's own databases
// (information_schema, performance_schema, mysql, sys) are never taken unless an excluding
// entry names them with tables. False on a connection or listing failure.
bool select_sync_excluded_items(TtblJob* job, const TtblServer& source, std::vector<TSyncSelection>& selection,
                                TJobRunContext* thread);

// Items of the agent's own (version 1) settings text, each with its target command; the
// target connection is closed afterwards. False for an empty text, when the source server
// took the connection and never greeted, when an item's target is its own source (every
// item is checked before any target is prepared), or when an item's target cannot be
// prepared (no further item is taken then).
bool prepare_sync_commands(TtblJob* job, TJobRunContext* thread, const std::string& settings,
                           const std::string& sourceServer, const std::string& targetServer, int overwrite,
                           std::vector<std::unique_ptr<DB_SYNC_DATA>>& items);

// Items of an older (version 0) stored text. Every item joins the list, also one whose
// target could not be prepared (its client command has no program; it fails when run).
// Every item goes to the target server of the first item whose server could be loaded.
// False for an empty text and when the source server took the connection and never
// greeted.
bool prepare_old_sync_commands(TtblJob* job, TJobRunContext* thread,
                               std::vector<std::unique_ptr<DB_SYNC_DATA>>& items);

// The mysql command for an item's target database, after preparing that database; a
// command without a program when the target server or database cannot be had, or when the
// target is the item's own source (the same database name on a server record of the same
// name, or of the same host and port). The target server record is loaded once per run
// (job->server).
// A target database made new gets item.sourceDefaults. `source`, when given, is a
// connection to the source server, whose letter-case rule tells whether the target is
// the source itself.
TMySqlCommand build_sync_target_command(TJobRunContext* thread, TtblJob* job, const DB_SYNC_DATA& item,
                                        MYSQL* source = nullptr);

// Makes sure the target database exists: connects once per run (job->connection, with the
// target's database list read once into job->syncList), drops the database first for a
// database item with overwrite 1 (never one of the server's own databases), creates it when
// missing. Names match without regard to letter case only on a server that ignores it.
// A database made new gets `wanted` (the source's defaults), one made again after a drop
// the defaults it had. True when it exists or was created.
bool prepare_sync_target(TJobRunContext* thread, TtblJob* job, const TtblServer& target,
                         const std::string& database, int overwrite, int backuplevel,
                         const TDatabaseCharset& wanted = {});
