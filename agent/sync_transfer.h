#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sync_items.h"

class TtblJob;
class TJobRunContext;
struct TCommandData;
struct TCOMMAND_HANDLE;
class TBackupFileWriter;

// Size of the chunks that go from mysqldump to mysql (and to the kept backup).
inline constexpr int kSyncChunkSize = 65536;

// Copies the prepared items one after the other, each through its own mysqldump and mysql
// children; with syncmode 0 every chunk goes to the item's backup file first, and the file
// becomes a tblbackups row. Returns the job state and leaves it in job->status.
int run_sync_commands(TtblJob* job, TJobRunContext* thread, std::vector<std::unique_ptr<DB_SYNC_DATA>>& items);

// The writers: the first chunk is in item->buffer (item->count bytes) when they start;
// they copy until mysqldump's output ends, a write or read fails, or the job is cancelled.
// total counts the bytes read from mysqldump. True when the copy was complete or stopped by
// cancellation. The keep-backup writers give item->file the extension of their format and
// leave the kept backup in `file` under its unfinished name, for the caller to commit once
// both programs have ended well.
bool sync_without_backup(TtblJob* job, TJobRunContext* thread, TCommandData* item, TCOMMAND_HANDLE* dump,
                         TCOMMAND_HANDLE* client, int64_t& total);
bool sync_and_create_velmor_backup(TtblJob* job, TJobRunContext* thread, TCommandData* item, TCOMMAND_HANDLE* dump,
                                   TCOMMAND_HANDLE* client, int64_t& total, std::unique_ptr<TBackupFileWriter>& file);
bool sync_and_create_raw_backup(TtblJob* job, TJobRunContext* thread, TCommandData* item, TCOMMAND_HANDLE* dump,
                                TCOMMAND_HANDLE* client, int64_t& total, std::unique_ptr<TBackupFileWriter>& file);
bool sync_and_create_raw_gz_backup(TtblJob* job, TJobRunContext* thread, TCommandData* item, TCOMMAND_HANDLE* dump,
                                   TCOMMAND_HANDLE* client, int64_t& total, std::unique_ptr<TBackupFileWriter>& file);
