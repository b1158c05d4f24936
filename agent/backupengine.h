#pragma once
#include <cstdint>
#include <string>

class TtblJob;
class TJobRunContext;
struct TCommandData;
struct TCOMMAND_HANDLE;

// Runs a backup job on the job thread: checks the server and the backup folder, builds
// the backup items, dumps each into its file, records a tblbackups row for every item
// that reached a writer, sets job->status (0 succeeded, 1 partly, 2 failed, 3 canceled),
// and on full success ages the job's backups and the reports. True when the state is 0.
bool run_backup_job(TtblJob* job, TJobRunContext* thread);

// Server, backup folder, dump command and items; false (logged) when the job cannot run.
bool prepare_backup_job(TtblJob* job, TJobRunContext* thread);

// Writes and deletes a small file in the folder (ending in "/") to prove it is writable.
bool test_backup_path(TJobRunContext* thread, const std::string& folder);

// A path on a mapped network drive of a drive-letter system; Linux paths have none.
bool is_mapped_drive(const std::string& path);

// Dumps every item; returns the job state, also stored in job->status.
int run_backup_commands(TtblJob* job, TJobRunContext* thread);

// The writers: the rest of a started dump (its first chunk in item->buffer, item->count
// bytes) into the item's file. True when the whole dump was stored.
bool create_velmor_backup(TtblJob* job, TCommandData* item, TCOMMAND_HANDLE* child, TJobRunContext* thread,
                          int64_t& jobBytes, int64_t& itemBytes);
bool create_raw_backup(TtblJob* job, TCommandData* item, TCOMMAND_HANDLE* child, TJobRunContext* thread,
                       int64_t& jobBytes, int64_t& itemBytes);
bool create_raw_gz_backup(TtblJob* job, TCommandData* item, TCOMMAND_HANDLE* child, TJobRunContext* thread,
                          int64_t& jobBytes, int64_t& itemBytes);

// The final name of an item's file: the name rule's extension replaced by the format's
// (".bak"/".xml.bak", ".sql"/".xml", ".sql.gz"/".xml.gz").
std::string backup_file_name(const TtblJob* job, const TCommandData* item);

// Inserts the tblbackups row of job->currentItem. False when the lock could not be taken
// (silently) or the insert failed (logged).
bool record_backup(TtblJob* job, TJobRunContext* thread);

// Deletes the job's backups (files and rows) older than its keep period, when it asks for
// it. A file that a younger row still names is kept.
void delete_aged_backups(TtblJob* job, TJobRunContext* thread);
