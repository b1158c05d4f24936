/*
 * Maps each catalogue row struct to its table through a list of Column entries that point straight
 * at the struct's fields, so one list per struct drives loading, inserting and updating alike. The
 * *Columns builders make that list for a given row object. Read copies a query's current row into
 * the pointed-to fields, and Value turns a field back into a bound parameter. LoadWhere, Insert,
 * Update and SaveCounted build their statements from the column names. Every statement runs on the
 * caller's session, which reports its own database errors, so these helpers only pass back
 * success, not-found or failure.
 */
#include "catalog_rows.h"

#include <strings.h>

#include <vector>

#include "catalog_session.h"
#include "helpers.h"

namespace {

// How a field is converted in each direction: the two flag kinds differ only when loading, and
// Time goes through text.
enum class Kind { Int, Text, FlagOne, FlagNonZero, Time };

struct Column {
    const char* name;
    Kind kind;
    // Points into the row object the list was built from, so a column list is valid only while
    // that row lives and must be rebuilt for another row.
    void* value;
};

// A bool field has no Col overload, so each flag must name its loading rule through FlagOne or
// FlagNonZero.
Column Col(const char* name, int& v) { return {name, Kind::Int, &v}; }
Column Col(const char* name, std::string& v) { return {name, Kind::Text, &v}; }
Column Col(const char* name, TDateTime& v) { return {name, Kind::Time, &v}; }
Column FlagOne(const char* name, bool& v) { return {name, Kind::FlagOne, &v}; }
Column FlagNonZero(const char* name, bool& v) { return {name, Kind::FlagNonZero, &v}; }

// Fills each field from the column of the same name in the query's current row; a time that fails
// to parse becomes 0 rather than keeping its old value.
void Read(const TQuery& q, const std::vector<Column>& cols)
{
    for (const Column& c : cols) {
        TField f = q.FieldByName(c.name);
        switch (c.kind) {
        case Kind::Int: *static_cast<int*>(c.value) = f.AsInteger(); break;
        case Kind::Text: *static_cast<std::string*>(c.value) = f.AsString(); break;
        // A stored 2 loads false here but true under FlagNonZero.
        case Kind::FlagOne: *static_cast<bool*>(c.value) = f.AsInteger() == 1; break;
        case Kind::FlagNonZero: *static_cast<bool*>(c.value) = f.AsInteger() != 0; break;
        case Kind::Time: {
            TDateTime t = 0;
            *static_cast<TDateTime*>(c.value) = TryParseDateTime(f.AsString(), t) ? t : 0;
            break;
        }
        }
    }
}

TSqlValue Value(const Column& c)
{
    switch (c.kind) {
    case Kind::Int: return int64_t{*static_cast<const int*>(c.value)};
    case Kind::Text: return *static_cast<const std::string*>(c.value);
    case Kind::FlagOne:
    // Both flag kinds save as 1 or 0, so a field loaded with FlagNonZero from a stored 2 is
    // written back as 1.
    case Kind::FlagNonZero: return int64_t{*static_cast<const bool*>(c.value) ? 1 : 0};
    case Kind::Time: {
        TDateTime t = *static_cast<const TDateTime*>(c.value);
        // A time of 0 binds as NULL instead of a formatted text.
        if (t == 0)
            return nullptr;
        return FormatDateTime("yyyy-mm-dd hh:mm:ss", t);
    }
    }
    return nullptr;
}

// Runs "select *" with the key bound as its one value and reads only the first row returned; table
// and key are pasted into the text and must be column names, not user input.
TRowLoad LoadWhere(TCatalogSession& session, const char* table, const char* key, const TSqlValue& keyValue,
                   const std::vector<Column>& cols)
{
    std::unique_ptr<TQuery> q =
        session.QueryBound(Format("select * from %s where %s=?", table, key), {keyValue});
    if (!q)
        return TRowLoad::Failed;
    // No row matches: the row object is left untouched.
    if (q->Eof())
        return TRowLoad::NotFound;
    Read(*q, cols);
    return TRowLoad::Loaded;
}

// Example with columns a and b: "insert into t ([a],[b]) values (?,?)" with the two values bound
// in list order.
bool Insert(TCatalogSession& session, const char* table, const std::vector<Column>& cols)
{
    std::string names, marks;
    std::vector<TSqlValue> values;
    for (const Column& c : cols) {
        names += std::string(names.empty() ? "" : ",") + "[" + c.name + "]";
        marks += marks.empty() ? "?" : ",?";
        values.push_back(Value(c));
    }
    return session.ExecBound(Format("insert into %s (%s) values (%s)", table, names.c_str(), marks.c_str()), values);
}

bool Update(TCatalogSession& session, const char* table, int id, const std::vector<Column>& cols)
{
    std::string set;
    std::vector<TSqlValue> values;
    for (const Column& c : cols) {
        set += std::string(set.empty() ? "" : ",") + "[" + c.name + "]=?";
        values.push_back(Value(c));
    }
    // The id goes last because its mark is the last "?" in the statement, after all the set marks;
    // two columns give "update t set [a]=?,[b]=? where id=?".
    values.emplace_back(std::in_place_type<int64_t>, id);
    return session.ExecBound(Format("update %s set %s where id=?", table, set.c_str()), values);
}

// Counted rows: insert when id is 0 and take the new id, else update.
bool SaveCounted(TCatalogSession& session, const char* table, int& id, const std::vector<Column>& cols)
{
    if (id != 0)
        return Update(session, table, id, cols);
    if (!Insert(session, table, cols))
        return false;
    // The new id is read from the same connection right after the insert; for id 0 the row is
    // inserted without an id column and id then holds, say, 12, so a second Save updates row 12.
    id = static_cast<int>(session.LastInsertId());
    return true;
}

// The list omits id, so an insert leaves the id to the database, and Load sets id from its
// argument instead.
std::vector<Column> JobColumns(TJobRow& r)
{
    return {Col("jobname", r.jobname),
            Col("description", r.description),
            Col("jobtype", r.jobtype),
            Col("lastruntime", r.lastruntime),
            Col("lastrunstate", r.lastrunstate),
            Col("outputfiletype", r.outputfiletype),
            Col("backup_format", r.backup_format),
            Col("defcharset", r.defcharset),
            Col("contenttype", r.contenttype),
            Col("namerule", r.namerule),
            Col("iscompress", r.iscompress),
            Col("compresslevel", r.compresslevel),
            Col("encryptbackup", r.encryptbackup),
            Col("encrytionkey", r.encrytionkey),
            Col("purebackup", r.purebackup),
            Col("expiredperiod", r.expiredperiod),
            Col("periodunit", r.periodunit),
            Col("backuppath", r.backuppath),
            Col("servername", r.servername),
            Col("keepsyncbackup", r.keepsyncbackup),
            Col("communicationbuffer", r.communicationbuffer),
            Col("maxrows", r.maxrows),
            Col("backupoptions", r.backupoptions),
            Col("databases", r.databases),
            Col("descryptpwdlist", r.descryptpwdlist),
            Col("resbackups", r.resbackups),
            Col("syncmode", r.syncmode),
            Col("use_schedule", r.use_schedule),
            Col("nextruntime", r.nextruntime),
            Col("schedule", r.schedule),
            Col("extra_options", r.extra_options),
            Col("useemail", r.useemail),
            Col("mailto", r.mailto),
            Col("mailcc", r.mailcc),
            Col("mailsubject", r.mailsubject),
            FlagOne("mailattachlog", r.mailattachlog),
            Col("mailserverid", r.mailserverid),
            FlagOne("isexclude", r.isexclude),
            FlagOne("usefilter", r.usefilter),
            Col("filters", r.filters),
            Col("tablelevel", r.tablelevel)};
}

std::vector<Column> ServerColumns(TServerRow& r)
{
    return {Col("servername", r.servername), Col("dbhost", r.dbhost),       Col("port", r.port),
            Col("dbuser", r.dbuser),         Col("dbpwd", r.dbpwd),         Col("sslconn", r.sslconn),
            Col("key_path", r.key_path),     Col("cert_path", r.cert_path), Col("ca_path", r.ca_path),
            Col("pem_path", r.pem_path),     Col("cipher", r.cipher)};
}

std::vector<Column> MailColumns(TMailAccountRow& r)
{
    return {Col("setting_alias", r.setting_alias), Col("mailserver", r.mailserver),
            Col("mailsender", r.mailsender),       Col("mailport", r.mailport),
            Col("mailaccount", r.mailaccount),     Col("mailpassword", r.mailpassword),
            FlagOne("mailauth", r.mailauth),       FlagNonZero("usessl", r.usessl)};
}

std::vector<Column> BackupColumns(TBackupRow& r)
{
    return {Col("jobid", r.jobid),
            Col("jobname", r.jobname),
            Col("backuplevel", r.backuplevel),
            Col("jobtype", r.jobtype),
            Col("servername", r.servername),
            Col("dbname", r.dbname),
            Col("backupname", r.backupname),
            Col("creationtime", r.creationtime),
            Col("tablename", r.tablename),
            Col("backup_format", r.backup_format),
            Col("isok", r.isok),
            Col("outputfiletype", r.outputfiletype)};
}

std::vector<Column> ReportColumns(TJobReportRow& r)
{
    return {Col("jobid", r.jobid),       Col("jobname", r.jobname),
            Col("filename", r.filename), Col("jobtype", r.jobtype),
            Col("creation_time", r.creation_time), Col("jobstate", r.jobstate)};
}

// Used for tables whose id is counted; id is filled from the argument only when a row was found,
// since the column list does not read it.
template <typename Row>
TRowLoad LoadCounted(TCatalogSession& session, const char* table, Row& row, int id, std::vector<Column> cols)
{
    TRowLoad result = LoadWhere(session, table, "id", int64_t{id}, cols);
    if (result == TRowLoad::Loaded)
        row.id = id;
    return result;
}

}  // namespace

TRowLoad TJobRow::Load(TCatalogSession& session, int jobId)
{
    return LoadCounted(session, "tbljob", *this, jobId, JobColumns(*this));
}

bool TJobRow::Save(TCatalogSession& session)
{
    return SaveCounted(session, "tbljob", id, JobColumns(*this));
}

// Only the first matching row's id is used if several jobs share the name; on NotFound or Failed
// jobId is left as it was.
TRowLoad TJobRow::FindIdByName(TCatalogSession& session, const std::string& name, int& jobId)
{
    std::unique_ptr<TQuery> q = session.QueryBound("select id from tbljob where jobname=?", {name});
    if (!q)
        return TRowLoad::Failed;
    if (q->Eof())
        return TRowLoad::NotFound;
    jobId = q->FieldByName("id").AsInteger();
    return TRowLoad::Loaded;
}

bool TJobRow::SaveLastRun(TCatalogSession& session, int jobId, int state, TDateTime time)
{
    // Unlike the column path, the time is always formatted here, so a time of 0 is stored as text,
    // not NULL.
    return session.ExecBound("update tbljob set [lastrunstate]=?,[lastruntime]=? where id=?",
                             {int64_t{state}, FormatDateTime("yyyy-mm-dd hh:mm:ss", time), int64_t{jobId}});
}

TRowLoad TServerRow::LoadByName(TCatalogSession& session, const std::string& name)
{
    std::vector<Column> cols = ServerColumns(*this);
    // The id column is added here because the lookup is by name, so the row's id must come from
    // the table itself.
    cols.push_back(Col("id", id));
    return LoadWhere(session, "tblserver", "servername", name, cols);
}

TRowLoad TServerRow::LoadById(TCatalogSession& session, int serverId)
{
    return LoadCounted(session, "tblserver", *this, serverId, ServerColumns(*this));
}

bool TServerRow::Save(TCatalogSession& session)
{
    return SaveCounted(session, "tblserver", id, ServerColumns(*this));
}

MYSQL_CONN_INFO TServerRow::ConnInfo() const
{
    MYSQL_CONN_INFO info;
    info.host = dbhost;
    info.user = dbuser;
    info.password = dbpwd;
    // Any sslconn other than 1 connects without SSL.
    info.use_ssl = sslconn == 1;
    info.ssl_key = key_path;
    info.ssl_cert = cert_path;
    info.ssl_ca = ca_path;
    info.ssl_capath = pem_path;
    info.ssl_cipher = cipher;
    info.port = port;
    return info;
}

// Example: "Main" and "MAIN" match by name alone; "A" on host "db1" port 3306 and "B" on "DB1"
// port 3306 match by host and port; the same host on another port does not.
bool SameMySqlServer(const TServerRow& a, const TServerRow& b)
{
    return strcasecmp(a.servername.c_str(), b.servername.c_str()) == 0 ||
           (strcasecmp(a.dbhost.c_str(), b.dbhost.c_str()) == 0 && a.port == b.port);
}

TRowLoad TMailAccountRow::Load(TCatalogSession& session, int accountId)
{
    std::vector<Column> cols = MailColumns(*this);
    // Unlike LoadCounted, id is read from the table column rather than set from the argument.
    cols.push_back(Col("id", id));
    return LoadWhere(session, "mailsettings", "id", int64_t{accountId}, cols);
}

bool TMailAccountRow::Save(TCatalogSession& session)
{
    // A failed existence check saves nothing and returns false.
    std::unique_ptr<TQuery> q = session.QueryBound("select id from mailsettings where id=?", {int64_t{id}});
    if (!q)
        return false;
    std::vector<Column> cols = MailColumns(*this);
    if (!q->Eof())
        return Update(session, "mailsettings", id, cols);
    // id goes into the insert as an ordinary column, placed first, so the new row takes the
    // caller's id.
    cols.insert(cols.begin(), Col("id", id));
    return Insert(session, "mailsettings", cols);
}

TRowLoad TBackupRow::Load(TCatalogSession& session, int backupId)
{
    return LoadCounted(session, "tblbackups", *this, backupId, BackupColumns(*this));
}

bool TBackupRow::Save(TCatalogSession& session)
{
    return SaveCounted(session, "tblbackups", id, BackupColumns(*this));
}

TRowLoad TJobReportRow::Load(TCatalogSession& session, int reportId)
{
    return LoadCounted(session, "tbljobreport", *this, reportId, ReportColumns(*this));
}

bool TJobReportRow::Save(TCatalogSession& session)
{
    return SaveCounted(session, "tbljobreport", id, ReportColumns(*this));
}
