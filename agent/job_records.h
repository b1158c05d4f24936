#pragma once
#include <memory>
#include <string>
#include <vector>

#include "mysql_client.h"
#include "backup_items.h"
#include "catalog_rows.h"
#include "date_time.h"
#include "restore_settings.h"
#include "sync_items.h"

// The server record of a run: a tblserver row found by its name.
class TtblServer : public TServerRow {
public:
    // Takes and releases the catalogue lock itself (so it may be called inside or outside
    // a bracket). True when the server exists. Logs nothing: callers report a missing
    // server in their own words.
    bool LoadByName(const std::string& name);
};

// The mail account of a job: one mailsettings row.
using TBL_MAIL_SERVER_SETTINGS = TMailAccountRow;

// One run of a job: its tbljob row plus everything the run gathers. Made by the job
// thread for one run; owns everything hung on it.
class TtblJob : public TJobRow {
public:
    TtblJob() = default;
    ~TtblJob();
    TtblJob(const TtblJob&) = delete;
    TtblJob& operator=(const TtblJob&) = delete;

    // Made from the row at load.
    int keyLength = 256;        // handed to the container writer
    int optionMask = 0;         // backupoptions, first number
    int packetSize = 8;         // backupoptions, second number (megabytes)
    int netBufferLength = 200;  // backupoptions, third number
    std::string extraOptions;   // extra_options, each line as " " + the trimmed line

    // What a run gathers.
    MySqlHandle connection;            // the server the engine works against
    std::vector<std::string> syncList; // the target server's databases (synchronisation)
    std::unique_ptr<TtblServer> server;
    int status = jsSucceeded;  // a TJobState
    std::vector<std::unique_ptr<TCommandData>> backupItems;
    std::vector<std::unique_ptr<DB_RESTORE_DATA>> restoreItems;
    std::vector<std::unique_ptr<DB_SYNC_DATA>> syncItems;
    TDateTime startTime = 0;
    TDateTime endTime = 0;
    TCommandData* currentItem = nullptr;  // not owned
    std::unique_ptr<TBL_MAIL_SERVER_SETTINGS> mailSettings;  // only when the job mails

    // The caller holds the catalogue lock. On false, error tells why (or is left as it
    // was when the query itself failed; the data module has reported that).
    bool LoadById(int jobId, std::string& error);
    bool LoadByName(const std::string& name, std::string& error);
};

// 0 "Backup", 1 "Restore", 2 "Database Synchronization", anything else "Backup".
std::string GetJobTypeName(int type);
