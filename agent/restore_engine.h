#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "job_context.h"
#include "job_records.h"
#include "mysql_command.h"
#include "restore_settings.h"
#include "script_database_statements.h"
#include "target_db.h"

// The restore engine: feeds the backups a restore job names into the mysql program of
// each item's target server.
//
// Order of work for one item: the backup is opened (container password found, gzip
// header read) before anything on the target is touched; only then is the target
// database dropped (overwrite) or created, the client started and fed. The client's exit
// status decides together with the copy whether the item succeeded.

// Runs the job on the calling (job) thread; sets job->status (0 succeeded, 1 partly,
// 2 failed, 3 canceled). The result is true when the status is 0.
bool run_restore_job(TtblJob* job, TJobRunContext* thread);

// Reads the job's items and chooses each item's backup. Items without a backup are
// logged and stay in the list without a file; they count as failed. False (nothing to
// run) for a text without items.
bool prepare_restore_job(TtblJob* job, TJobRunContext* thread, std::vector<std::unique_ptr<DB_RESTORE_DATA>>& items);

// The newest successful SQL backup of the item's server, database (and table); id and
// format receive its row's values. "" when there is none or the catalogue failed.
std::string find_latest_backup(const DB_RESTORE_DATA& item, int& id, int& format);

// The backup with this id, whatever it holds. "" when there is none.
std::string find_backup_by_id(int id, int& format);

// Connects to the server and makes sure the database is there: dropped first when
// overwrite is 1 and level is not 1 (a table item never drops its database), created
// when missing. created (when given) tells whether this call made the database.
// A database made new or made again after a drop gets `wanted` (the backup's defaults);
// without them one made again keeps the defaults it had, one made new gets the server's.
// The report says which; wantedFrom, when given, says where in the backup `wanted` was
// found.
bool prepare_restore_target(TJobRunContext* thread, const TtblServer& server, const std::string& database,
                            int overwrite, int level, bool* created = nullptr, const TDatabaseCharset& wanted = {},
                            const std::string& wantedFrom = "");

// The report line on a prepared target's character set and where it came from.
// Logs what went wrong while the target database was prepared; false when it failed.
bool log_target_failures(TJobRunContext* thread, const TTargetOutcome& out, bool ok, const std::string& servername);
void log_target_charset(TJobRunContext* thread, const TTargetOutcome& out, const std::string& wantedFrom = "");

// The mysql command of an item: the target server's login (its password goes to the
// runner's option file, never on the command line), the item's character-set switch and
// the target database.
TMySqlCommand build_restore_command(const DB_RESTORE_DATA& item, const TtblServer& server);

// The facts of a target session for reading a script: the server's version and kind and
// its sql_mode, asked on a connection of our own, and the character set the item's client
// will read in. False (error) when the server cannot be asked.
bool probe_restore_session(const DB_RESTORE_DATA& item, const TtblServer& server, TScriptSessionStart& start,
                           std::string& error);

// Readies an item's target (server loaded, database prepared) and starts the client
// there; nullptr after logging why. A restore function calls it once the whole backup has
// been read and checked and its first chunk read again, so that a backup that cannot be
// read leaves the target alone; `scan` is what that reading found.
using TRestoreClientStarter = std::function<TCommandHandlePtr(const TScriptDatabaseStatements& scan)>;

// Learns, without changing anything there, what the item's target session will be like
// (server version, sql_mode, the client's character set), so that the backup can be read
// as the client and the server will read it. False after logging why.
using TRestoreTargetProbe = std::function<bool(TScriptSessionStart& start)>;

// Restore an item from its backup file (container, raw dump, gzip dump): open the file,
// start the client through `start`, copy the data in chunks of 64 KiB, end the client.
// The whole backup is read first (through `probe`'s facts): damage, or a script the restore
// must refuse, fails the item before anything is written.
// True only when all of the backup was read and the client took it and ended well.
// written receives the bytes written into the client.
bool restore_with_velmor_backup(DB_RESTORE_DATA* item, const TRestoreTargetProbe& probe,
                                const TRestoreClientStarter& start, TtblJob* job, TJobRunContext* thread,
                                int64_t& written);
bool restore_with_raw_backup(DB_RESTORE_DATA* item, const TRestoreTargetProbe& probe,
                             const TRestoreClientStarter& start, TtblJob* job, TJobRunContext* thread,
                             int64_t& written);
bool restore_with_raw_gz_backup(DB_RESTORE_DATA* item, const TRestoreTargetProbe& probe,
                                const TRestoreClientStarter& start, TtblJob* job, TJobRunContext* thread,
                                int64_t& written);

// What the client has written to its standard error so far ("" when nothing), without
// its final line end.
std::string read_mysql_messages(TJobRunContext* thread, const TCOMMAND_HANDLE* client);

// The "MySQL messages" block of the report around a client's error text; nothing for an
// empty text.
void log_mysql_messages(TJobRunContext* thread, const std::string& text);

// Restores every item in order and returns the job state (also stored in job->status).
int run_restore_commands(TtblJob* job, TJobRunContext* thread, std::vector<std::unique_ptr<DB_RESTORE_DATA>>& items);

// The report lines that follow a failed write into a client, about the character set.
void log_charset_hints(const DB_RESTORE_DATA& item, TJobRunContext* thread);

// Job state from the items' outcomes: 2 when none succeeded and some failed, 0 when some
// succeeded and none failed, 1 otherwise; 3 when the thread was told to stop.
int restore_job_state(bool anyOk, bool anyFailed, const TJobRunContext* thread);
