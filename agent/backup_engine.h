#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

class TtblJob;
class TJobRunContext;
struct TCommandData;
struct TCOMMAND_HANDLE;
struct TChildExit;
class TBackupFileWriter;

// Runs a backup job on the job thread: checks the server and the backup folder, builds
// the backup items, dumps each into its file, records a tblbackups row for every item
// that reached a writer, sets job->status (0 succeeded, 1 partly, 2 failed, 3 canceled),
// and on full success ages the job's backups and the reports. True when the state is 0.
bool run_backup_job(TtblJob* job, TJobRunContext* thread);

// Server, backup folder, dump command and items; false (logged) when the job cannot run.
bool prepare_backup_job(TtblJob* job, TJobRunContext* thread);

// The job's backup folder: "/" appended, made with its parents when missing, tried for
// writing (test_backup_path). False, logged, for an empty path or a folder that fails.
bool prepare_backup_path(TtblJob* job, TJobRunContext* thread);

// Writes and deletes a small file in the folder (ending in "/") to prove it is writable.
bool test_backup_path(TJobRunContext* thread, const std::string& folder);

// Dumps every item; returns the job state, also stored in job->status.
int run_backup_commands(TtblJob* job, TJobRunContext* thread);

// The writers: the rest of a started dump (its first chunk in item->buffer, item->count
// bytes) into the item's file, which stays in `file` under its unfinished name for the
// caller to commit (or drop) once mysqldump has ended. True when the whole dump was stored.
bool create_velmor_backup(TtblJob* job, TCommandData* item, TCOMMAND_HANDLE* child, TJobRunContext* thread,
                          int64_t& jobBytes, int64_t& itemBytes, std::unique_ptr<TBackupFileWriter>& file);
bool create_raw_backup(TtblJob* job, TCommandData* item, TCOMMAND_HANDLE* child, TJobRunContext* thread,
                       int64_t& jobBytes, int64_t& itemBytes, std::unique_ptr<TBackupFileWriter>& file);
bool create_raw_gz_backup(TtblJob* job, TCommandData* item, TCOMMAND_HANDLE* child, TJobRunContext* thread,
                          int64_t& jobBytes, int64_t& itemBytes, std::unique_ptr<TBackupFileWriter>& file);

// The tag of the job's unfinished backup files ("job<id>"), and the removal of those a
// killed run left in a folder (each logged).
std::string unfinished_backup_tag(const TtblJob& job);
void remove_unfinished_backups(const TtblJob& job, const std::string& folder, TJobRunContext* thread);

// What the writers and the synchronisation share of reading a dump:
// - read_dump_chunk: reads until the buffer is full or the dump has ended (bytes, 0 at the
//   end, -1 on a read error);
// - check_first_chunk: the first chunk into item->buffer (item->count bytes, counted in
//   both totals); false, logged, when the item fails here: a read error, no data, an error
//   report of mysqldump in its output, or a dump that ended in a failure within that chunk;
// - log_dump_failure: the failed command (password masked) and what mysqldump said;
// - log_dump_read_failure: why a read of read_dump_chunk failed; a dump stopped at the
//   read limit is ended and logged as a failed command whose message names the limit.
ssize_t read_dump_chunk(TCOMMAND_HANDLE* child, char* buffer, size_t size);
bool check_first_chunk(TCommandData* item, TCOMMAND_HANDLE* child, TJobRunContext* thread, int64_t& jobBytes,
                       int64_t& itemBytes);
void log_dump_failure(TJobRunContext* thread, const TCommandData* item, const TChildExit& exit);
void log_dump_read_failure(TJobRunContext* thread, const TCommandData* item, TCOMMAND_HANDLE* child);

// The final name of an item's file: the name rule's extension replaced by the format's
// (".bak"/".xml.bak", ".sql"/".xml", ".sql.gz"/".xml.gz").
std::string backup_file_name(const TtblJob* job, const TCommandData* item);

// Why two items of one run, of different databases or tables, got the same backup file
// name: the report's sentence, with the keywords the name rule (the rule without its kind
// digit) lacks to tell them apart. Empty for two items of the same database and table,
// whose names no rule tells apart.
std::string name_rule_collision(const std::string& rule, const std::string& database1, const std::string& table1,
                                const std::string& database2, const std::string& table2);

// Inserts the tblbackups row of job->currentItem. False when the lock could not be taken
// (silently) or the insert failed (logged).
bool record_backup(TtblJob* job, TJobRunContext* thread);

// Deletes the job's backups (files and rows) older than its keep period, when it asks for
// it. A file that a younger row still names is kept.
void delete_aged_backups(TtblJob* job, TJobRunContext* thread);
