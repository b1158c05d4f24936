#pragma once
#include <memory>
#include <string>
#include <vector>

#include "Lgmysql.h"
#include "backupitems.h"
#include "datetime.h"
#include "restoresettings.h"
#include "syncitems.h"

// One row of tblserver, found by its name.
class TtblServer {
public:
    int id = 0;
    std::string servername;
    std::string dbhost;
    int port = 0;
    std::string dbuser;
    std::string dbpwd;  // as stored
    int sslconn = 0;
    std::string key_path;
    std::string cert_path;
    std::string ca_path;
    std::string pem_path;
    std::string cipher;

    // Takes and releases the catalogue lock itself (so it may be called inside or outside
    // a bracket). True when the server exists. Logs nothing: callers report a missing
    // server in their own words.
    bool LoadByName(const std::string& name);

    // The connection settings of this server (SSL when sslconn is exactly 1).
    MYSQL_CONN_INFO ConnInfo() const;
};

// One row of mailsettings.
class TBL_MAIL_SERVER_SETTINGS {
public:
    int id = 0;
    std::string setting_alias;
    std::string mailserver;
    std::string mailsender;
    int mailport = 25;
    std::string mailaccount;
    std::string mailpassword;  // the stored form; decoded only when the mail is sent
    bool mailauth = true;      // loaded true only when the column is exactly 1
    bool usessl = false;       // loaded true when the column is not 0
};

// One row of tbljob, plus everything one run of the job gathers. Made by the job thread
// for one run; owns everything hung on it.
class TtblJob {
public:
    TtblJob() = default;
    ~TtblJob();
    TtblJob(const TtblJob&) = delete;
    TtblJob& operator=(const TtblJob&) = delete;

    int id = 0;
    std::string jobname;
    int jobtype = 0;  // 0 backup, 1 restore, 2 synchronise
    TDateTime lastruntime = 0;
    int lastrunstate = 0;
    int outputfiletype = 0;  // 0 SQL, 1 XML
    int backup_format = 0;   // 0 container, 1 raw dump, 2 gzip dump
    std::string defcharset;
    int contenttype = 0;
    std::string namerule;
    int iscompress = 0;
    int compresslevel = 0;  // 0 low, 1 medium, 2 high
    int encryptbackup = 0;
    int keyLength = 256;    // handed to the container writer
    std::string encrytionkey;
    int purebackup = 0;     // 1: delete aged backups
    int expiredperiod = 0;
    int periodunit = 0;     // 0 minutes, 1 hours, 2 days, 3 weeks, 4 months
    std::string backuppath;
    std::string servername;
    int optionMask = 0;         // backupoptions, first number
    int packetSize = 8;         // backupoptions, second number (megabytes)
    int netBufferLength = 200;  // backupoptions, third number
    std::string databases;
    std::string resbackups;
    std::string descryptpwdlist;
    std::string extraOptions;  // extra_options, each line as " " + the trimmed line
    int syncmode = 0;          // 1 on the fly, 0 keep a backup
    int useemail = 0;          // 0 never, 1 always, 2 when the state is not 0
    int mailserverid = 0;
    std::string mailto;
    std::string mailcc;
    std::string mailsubject;
    bool mailattachlog = false;  // true only when the column is exactly 1
    bool isexclude = false;      // true only when the column is exactly 1
    bool usefilter = false;      // true only when the column is exactly 1
    std::string filters;
    int tablelevel = 0;

    // What a run gathers.
    MySqlHandle connection;            // the server the engine works against
    std::vector<std::string> syncList; // the target server's databases (synchronisation)
    std::unique_ptr<TtblServer> server;
    int status = 0;  // 0 succeeded, 1 partly, 2 failed, 3 canceled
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
