#pragma once
#include <string>

#include "mysql_client.h"
#include "codes.h"
#include "date_time.h"

class TCatalogSession;

// The catalogue's rows as plain values. Load and Save run on the session they are given
// (inside the caller's lock bracket, where a data module has one); every value goes in as
// a bound parameter. A NULL column (one added to the schema after the row was written)
// reads as 0 or "".
//
// Flags marked "exactly 1" load true only when the column holds 1; flags are saved as 1
// or 0. Date-times are stored as "yyyy-mm-dd hh:mm:ss"; a time of 0 is stored as NULL.

enum class TRowLoad { Loaded, NotFound, Failed };  // Failed: the session has shown why

// One row of tbljob.
struct TJobRow {
    int id = 0;  // counted on insert
    std::string jobname;
    std::string description;
    int jobtype = jtBackup;
    TDateTime lastruntime = 0;
    int lastrunstate = jsSucceeded;
    int outputfiletype = ofSql;
    int backup_format = 0;  // a TBackupFormat
    std::string defcharset;
    int contenttype = 0;
    std::string namerule;
    int iscompress = 0;
    int compresslevel = 0;  // 0 low, 1 medium, 2 high
    int encryptbackup = 0;
    std::string encrytionkey;
    int purebackup = 0;     // 1: delete aged backups
    int expiredperiod = 0;
    int periodunit = 0;     // 0 minutes, 1 hours, 2 days, 3 weeks, 4 months
    std::string backuppath;
    std::string servername;
    int keepsyncbackup = 0;
    int communicationbuffer = 0;
    int maxrows = 0;
    std::string backupoptions;  // "mask packet-size net-buffer-length"
    std::string databases;
    std::string descryptpwdlist;
    std::string resbackups;
    int syncmode = 0;  // 1 on the fly, 0 keep a backup
    int use_schedule = 0;
    std::string nextruntime;
    std::string schedule;
    std::string extra_options;  // as stored, one option a line
    int useemail = 0;           // 0 never, 1 always, 2 when the state is not 0
    std::string mailto;
    std::string mailcc;
    std::string mailsubject;
    bool mailattachlog = false;  // exactly 1
    int mailserverid = 0;
    bool isexclude = false;  // exactly 1
    bool usefilter = false;  // exactly 1
    std::string filters;
    int tablelevel = 0;

    TRowLoad Load(TCatalogSession& session, int jobId);
    // Inserts when id is 0 (id then holds the new row's), else updates row id.
    bool Save(TCatalogSession& session);

    // The id of the job named so.
    static TRowLoad FindIdByName(TCatalogSession& session, const std::string& name, int& jobId);
    // What a run leaves on its job row: lastrunstate and lastruntime.
    static bool SaveLastRun(TCatalogSession& session, int jobId, int state, TDateTime time);
};

// One row of tblserver.
struct TServerRow {
    int id = 0;  // counted on insert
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

    TRowLoad LoadByName(TCatalogSession& session, const std::string& name);
    TRowLoad LoadById(TCatalogSession& session, int serverId);
    bool Save(TCatalogSession& session);

    // The connection settings of this server (SSL when sslconn is exactly 1).
    MYSQL_CONN_INFO ConnInfo() const;
};

// Whether two server records reach one MySQL server: the same name, or the same host and
// port (letter case ignored in names and hosts). A synchronisation between them would
// write into what it reads.
bool SameMySqlServer(const TServerRow& a, const TServerRow& b);

// One row of mailsettings.
struct TMailAccountRow {
    int id = 0;  // given by the caller, not counted
    std::string setting_alias;
    std::string mailserver;
    std::string mailsender;
    int mailport = 25;
    std::string mailaccount;
    std::string mailpassword;  // the stored form; decoded only when the mail is sent
    bool mailauth = true;      // exactly 1
    bool usessl = false;       // loaded true when the column is not 0

    TRowLoad Load(TCatalogSession& session, int accountId);
    // Updates row id, or inserts it with this id when there is none.
    bool Save(TCatalogSession& session);
};

// One row of tblbackups: one backup file of one database or table.
struct TBackupRow {
    int id = 0;  // counted on insert
    int jobid = 0;
    std::string jobname;
    int backuplevel = ilDatabase;
    int jobtype = jtBackup;
    std::string servername;
    std::string dbname;
    std::string backupname;  // the backup file's path
    TDateTime creationtime = 0;
    std::string tablename;
    int backup_format = 0;  // a TBackupFormat
    int isok = 0;
    int outputfiletype = ofSql;

    TRowLoad Load(TCatalogSession& session, int backupId);
    bool Save(TCatalogSession& session);
};

// One row of tbljobreport: one run's report file in the Reports folder.
struct TJobReportRow {
    int id = 0;  // counted on insert
    int jobid = 0;
    std::string jobname;
    std::string filename;  // a plain name within the Reports folder
    int jobtype = jtBackup;
    TDateTime creation_time = 0;
    int jobstate = jsSucceeded;

    TRowLoad Load(TCatalogSession& session, int reportId);
    bool Save(TCatalogSession& session);
};
