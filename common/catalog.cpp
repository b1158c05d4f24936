/*
 * Creates, moves, opens and upgrades the SQLite catalogue of servers, jobs, backups, reports and
 * mail settings. kScript lists the schema as versioned SQL rows, and UpgradeSchema runs the rows
 * above the stored version, each version in its own transaction. OpenCatalogFile holds a lock file
 * while it works. A missing catalogue is built under a temporary name and renamed into place; the
 * file is then opened, checked for the dbver table and its row, and upgraded.
 */
#include "catalog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "file_lock.h"
#include "helpers.h"

namespace fs = std::filesystem;

namespace {

struct ScriptRow {
    // Schema version of the row; consecutive rows of one version run in a single transaction.
    int version;
    // 0 marks SQL to execute; any other value makes UpgradeSchema roll back and fail at that row.
    int kind;
    const char* sql;
};

// The schema script. Each later version ends with the row that records it.
const ScriptRow kScript[] = {
    {1, 0, "create table dbver   (                                        vernum   integer    )"},
    {1, 0, "insert into dbver (vernum) values (1)"},
    {1, 0, "create table tblserver (  id   counter, servername  text(50), dbhost  text(50),      port integer, dbuser text(50), dbpwd text(50), sslconn   integer ,key_path  text(255), cert_path text(255),ca_path text(255),pem_path text(255),cipher text(255) )"},
    {1, 0, "create table tbljob ( id counter, jobname  Text(200), description Text(200) , jobtype integer ,lastruntime datetime, lastrunstate integer, outputfiletype integer ,backup_format integer, defcharset text(50),contenttype integer , namerule text(200) ,iscompress integer,compresslevel integer,encryptbackup integer,encrytionkey text(50),purebackup integer,expiredperiod integer,periodunit integer,backuppath memo,servername text(50),keepsyncbackup integer,communicationbuffer integer,maxrows integer,backupoptions text(50),databases memo,descryptpwdlist memo,resbackups memo,syncmode integer,use_schedule integer,nextruntime text(50), schedule memo  )"},
    {1, 0, "create table tblbackups (id counter,jobid integer,jobname text(200),backuplevel integer,jobtype integer,servername text(50),dbname text(255),backupname memo,creationtime datetime, tablename text(255),    backup_format integer,isok integer )"},
    {1, 0, "create table tbljobreport (id  counter,jobid integer,jobname text(200),filename memo,jobtype integer,creation_time datetime,jobstate integer )"},
    {2, 0, "alter table tblbackups add column [outputfiletype] integer default 0"},
    {2, 0, "update tblbackups set [outputfiletype]=0"},
    {2, 0, "update tblbackups set [outputfiletype]=1 where [backupname] like '%.xml%'"},
    {2, 0, "update dbver set vernum=2"},
    {3, 0, "alter table tbljob add column [extra_options] memo"},
    {3, 0, "update dbver set vernum=3"},
    {4, 0, "alter table tbljob add column [useemail] integer default 0"},
    {4, 0, "alter table tbljob add column [mailto] memo"},
    {4, 0, "alter table tbljob add column [mailcc] memo"},
    {4, 0, "alter table tbljob add column [mailsubject] Text(250)"},
    {4, 0, "alter table tbljob add column [mailattachlog] integer default 0"},
    {4, 0, "alter table tbljob add column [mailserverid] integer default 0"},
    {4, 0, "create table mailsettings    (                                                  id            Integer ,                            setting_alias   Text(50) ,                         mailserver                       Text(50), mailport                         Integer,  mailauth                         Integer,   mailaccount                      Text(50), mailpassword                     Text(250), mailsender                       Text(50) , usessl                           integer default 0)"},
    {4, 0, "update dbver set vernum=4"},
    {5, 0, "alter table tbljob add column [isexclude] integer default 0"},
    {5, 0, "alter table tbljob add column [usefilter] integer default 0"},
    {5, 0, "alter table tbljob add column [filters] memo"},
    {5, 0, "alter table tbljob add column [tablelevel] integer default 0"},
    {5, 0, "update dbver set vernum=5"},
};

bool FileExists(const std::string& path)
{
    struct stat st;
    // Any stat failure, not only a missing file, counts as absent.
    return stat(path.c_str(), &st) == 0;
}

std::string LockPathFor(const std::string& catalogPath)
{
    // The lock file lives in a Locks folder beside the catalogue, made through
    // CreateSharedDirectory, so every opener of one catalogue uses the same lock path.
    std::string dir = fs::path(catalogPath).parent_path().string();
    IncludeBackslash(dir);
    CreateSharedDirectory(dir + "Locks");
    return dir + "Locks/catalog-open.lock";
}

}  // namespace

std::string CatalogFilePath()
{
    return DataCatalogFile();
}

void LocateCatalog(const std::string& programDir)
{
    std::string oldPath = programDir;
    IncludeBackslash(oldPath);
    MoveFileIfMissing(oldPath + kCatalogFileName, CatalogFilePath());
}

bool CreateCatalog(const std::string& path, std::string& error)
{
    TCatalogDb db;
    // Opened with the create flag set; on failure error gets the database's message.
    if (!db.Open(path, true)) {
        error = db.LastError();
        return false;
    }
    return true;
}

bool UpgradeSchema(ICatalogAccess& dm, int versionHint)
{
    int current = 0;
    // A hint of 0 stands for a new file: dbver is not read and every row runs. Otherwise the
    // stored vernum is read, and an empty dbver counts as version 0.
    if (versionHint != 0) {
        std::unique_ptr<TQuery> q = dm.QuerySql("select * from dbver");
        if (!q) {
            dm.ShowMessage("Failed to read the catalogue's version number.");
            return false;
        }
        current = q->Eof() ? 0 : q->FieldByName("vernum").AsInteger();
    }
    bool result = true;
    int openVersion = 0;  // the version whose transaction is open, 0 for none
    for (const ScriptRow& row : kScript) {
        if (row.version <= current)
            continue;
        // A new version commits the previous one and opens its own transaction; begin immediate
        // takes the write lock at the start. With stored version 3, the version 4 rows run and
        // commit, then the version 5 rows, ended by the commit after the loop.
        if (row.version != openVersion) {
            if (openVersion != 0 && !dm.ExecSql("commit"))
                return false;
            if (!dm.ExecSql("begin immediate"))
                return false;
            openVersion = row.version;
        }
        result = row.kind == 0 ? dm.ExecSql(row.sql) : false;
        if (!result) {
            // Only the open version is rolled back; earlier versions stay committed, and since
            // each ends by updating dbver, the next run resumes after the last committed one.
            dm.ExecSql("rollback");
            return false;
        }
    }
    if (openVersion != 0 && !dm.ExecSql("commit"))
        return false;
    return result;
}

CatalogOpenResult OpenCatalogFile(TCatalogDb& conn, ICatalogAccess& dm, const std::string& path,
                                  std::string& error)
{
    // Keeps processes that use the same lock file from creating or opening the catalogue at the
    // same time.
    TFileLock lock(LockPathFor(path));
    lock.Lock();  // without the lock file we still try: the busy timeout keeps writers apart

    if (!FileExists(path)) {
        // The process id keeps the temporary names of concurrent openers apart; a leftover from an
        // earlier attempt is removed first.
        std::string tmp = path + ".new" + std::to_string(getpid());
        std::remove(tmp.c_str());
        if (!CreateCatalog(tmp, error)) {
            std::remove(tmp.c_str());
            return CatalogOpenResult::CreateFailed;
        }
        // Group-shared like the rest of the data folder (SQLite makes it 0644 less the umask).
        if (chmod(tmp.c_str(), 0660) != 0 && error.empty())
            error = std::string("cannot set the new catalogue's mode: ") + std::strerror(errno);
        // The temporary file is closed before the rename; error keeps the first failure's text,
        // and later steps fill it only when it is still empty.
        bool built = error.empty() && conn.Open(tmp) && UpgradeSchema(dm, 0);
        conn.Close();
        // Only a fully built file is renamed to the real name; on any failure the temporary file
        // is deleted instead.
        if (!built || std::rename(tmp.c_str(), path.c_str()) != 0) {
            if (error.empty())
                error = built ? "cannot move the new catalogue into place" : conn.LastError();
            std::remove(tmp.c_str());
            // SQLite may leave a rollback journal beside the temporary file; it is removed too.
            std::remove((tmp + "-journal").c_str());
            return CatalogOpenResult::CreateFailed;
        }
    }
    if (!conn.Open(path)) {
        error = conn.LastError();
        return CatalogOpenResult::ConnectFailed;
    }
    // An empty or foreign database opens fine, yet has none of the catalogue's tables.
    std::unique_ptr<TQuery> tables =
        conn.Query("select count(*) as rc from sqlite_master where type='table' and name='dbver'");
    // When the query yields no result object the check is skipped.
    if (tables && tables->FieldByName("rc").AsInteger() == 0) {
        error = "The file " + path + " is not a catalogue: it has no version table (dbver).";
        conn.Close();
        return CatalogOpenResult::ConnectFailed;
    }
    // Without its row the version would read as 0, and the script would start again by
    // making the tables the file has.
    std::unique_ptr<TQuery> versions = conn.Query("select count(*) as rc from dbver");
    if (versions && versions->FieldByName("rc").AsInteger() == 0) {
        error = "The file " + path + " is a damaged catalogue: its version table (dbver) has no row.";
        conn.Close();
        return CatalogOpenResult::ConnectFailed;
    }
    if (!UpgradeSchema(dm, kExistingCatalogHint)) {
        conn.Close();
        return CatalogOpenResult::UpgradeFailed;
    }
    return CatalogOpenResult::Ok;
}
