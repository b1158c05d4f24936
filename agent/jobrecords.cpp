/*
 * Reads job, mail account and server rows from the catalogue with plain select queries and copies
 * each column into the record's fields. The caller of the job loads holds the catalogue lock,
 * while the server load takes the lock itself. Date and flag columns go through two helpers that
 * turn unparsable or unexpected values into 0 or false. ConnInfo turns a loaded server row into
 * connection settings.
 */
#include "jobrecords.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "catalogdb.h"
#include "dm.h"
#include "dumpoptions.h"
#include "helpers.h"

namespace {

TDateTime DateTimeField(const TQuery& q, const char* name)
{
    TDateTime dt = 0;
    // An empty or unparsable column gives 0, whatever TryParseDateTime left in dt.
    if (!TryParseDateTime(q.FieldByName(name).AsString(), dt))
        dt = 0;
    return dt;
}

bool FlagExactlyOne(const TQuery& q, const char* name)
{
    // Only 1 counts as set, so a stored 2 or -1 reads as false.
    return q.FieldByName(name).AsInteger() == 1;
}

}  // namespace

std::string GetJobTypeName(int type)
{
    switch (type) {
    case 1:
        return "Restore";
    case 2:
        return "Database Synchronization";
    default:
        return "Backup";
    }
}

TtblJob::~TtblJob()
{
    // Items first (the current item points into them), the connection last.
    currentItem = nullptr;
    backupItems.clear();
    restoreItems.clear();
    syncItems.clear();
    mailSettings.reset();
    syncList.clear();
    server.reset();
    connection.reset();
}

bool TtblJob::LoadById(int jobId, std::string& error)
{
    std::unique_ptr<TQuery> q = OpenQuery("select * from tbljob where id=%d", jobId);
    // A null query means the query itself failed, and error is left as it was.
    if (!q)
        return false;
    if (q->Eof()) {
        error = "Job has been deleted.";
        return false;
    }
    // id is taken from the argument, not read from the row.
    id = jobId;
    jobname = q->FieldByName("jobname").AsString();
    jobtype = q->FieldByName("jobtype").AsInteger();
    lastruntime = DateTimeField(*q, "lastruntime");
    lastrunstate = q->FieldByName("lastrunstate").AsInteger();
    outputfiletype = q->FieldByName("outputfiletype").AsInteger();
    backup_format = q->FieldByName("backup_format").AsInteger();
    defcharset = q->FieldByName("defcharset").AsString();
    contenttype = q->FieldByName("contenttype").AsInteger();
    namerule = q->FieldByName("namerule").AsString();
    iscompress = q->FieldByName("iscompress").AsInteger();
    compresslevel = q->FieldByName("compresslevel").AsInteger();
    encryptbackup = q->FieldByName("encryptbackup").AsInteger();
    encrytionkey = q->FieldByName("encrytionkey").AsString();
    purebackup = q->FieldByName("purebackup").AsInteger();
    expiredperiod = q->FieldByName("expiredperiod").AsInteger();
    periodunit = q->FieldByName("periodunit").AsInteger();
    backuppath = q->FieldByName("backuppath").AsString();
    servername = q->FieldByName("servername").AsString();
    tablelevel = q->FieldByName("tablelevel").AsInteger();
    isexclude = FlagExactlyOne(*q, "isexclude");
    usefilter = FlagExactlyOne(*q, "usefilter");
    filters = q->FieldByName("filters").AsString();
    // The three numbers of backupoptions go into optionMask, packetSize and netBufferLength.
    ParseBackupOptions(q->FieldByName("backupoptions").AsString(), optionMask, packetSize, netBufferLength);
    databases = q->FieldByName("databases").AsString();
    resbackups = q->FieldByName("resbackups").AsString();
    descryptpwdlist = q->FieldByName("descryptpwdlist").AsString();
    syncmode = q->FieldByName("syncmode").AsInteger();
    extraOptions = BuildExtraOptions(q->FieldByName("extra_options").AsString());
    useemail = q->FieldByName("useemail").AsInteger();
    mailserverid = q->FieldByName("mailserverid").AsInteger();
    mailto = q->FieldByName("mailto").AsString();
    mailcc = q->FieldByName("mailcc").AsString();
    mailsubject = q->FieldByName("mailsubject").AsString();
    mailattachlog = FlagExactlyOne(*q, "mailattachlog");

    // The mail row is read only when useemail is positive and an account is named. Unlike the job
    // query, a failed mail query does set error.
    if (useemail > 0 && mailserverid != 0) {
        std::unique_ptr<TQuery> m = OpenQuery("select * from mailsettings where id = %d", mailserverid);
        if (!m) {
            error = "Faild to load email settings!";
            return false;
        }
        if (m->Eof()) {
            error = Format("EMail server settings id=%d has been deleted!", mailserverid);
            return false;
        }
        // The record is built only once the mail row has been found, so every failure above leaves
        // mailSettings empty.
        auto mail = std::make_unique<TBL_MAIL_SERVER_SETTINGS>();
        mail->id = m->FieldByName("id").AsInteger();
        mail->setting_alias = m->FieldByName("setting_alias").AsString();
        mail->mailserver = m->FieldByName("mailserver").AsString();
        mail->mailport = m->FieldByName("mailport").AsInteger();
        mail->mailsender = m->FieldByName("mailsender").AsString();
        mail->mailaccount = m->FieldByName("mailaccount").AsString();
        mail->mailpassword = m->FieldByName("mailpassword").AsString();
        mail->mailauth = FlagExactlyOne(*m, "mailauth");
        mail->usessl = m->FieldByName("usessl").AsInteger() != 0;
        mailSettings = std::move(mail);
    }
    return true;
}

bool TtblJob::LoadByName(const std::string& name, std::string& error)
{
    // The name is quoted by SqlQuote before it is put into the statement text.
    std::unique_ptr<TQuery> q = OpenQuery("select id from tbljob where jobname=%s", SqlQuote(name).c_str());
    if (!q)
        return false;
    if (q->Eof()) {
        error = Format("Job %s dose not exist , it may be deleted or renamed.", name.c_str());
        return false;
    }
    // Loads by id in a second query, so a job deleted between the two reads gives the deleted-job
    // error.
    return LoadById(q->FieldByName("id").AsInteger(), error);
}

bool TtblServer::LoadByName(const std::string& name)
{
    // The guard's lock is held for the query and the copying, and released on every return.
    TCatalogGuard guard;
    if (!guard)
        return false;
    std::unique_ptr<TQuery> q = OpenQuery("select * from tblserver where servername=%s", SqlQuote(name).c_str());
    // A failed query and a missing row both give false and leave the fields untouched.
    if (!q || q->Eof())
        return false;
    id = q->FieldByName("id").AsInteger();
    servername = q->FieldByName("servername").AsString();
    dbhost = q->FieldByName("dbhost").AsString();
    port = q->FieldByName("port").AsInteger();
    dbuser = q->FieldByName("dbuser").AsString();
    dbpwd = q->FieldByName("dbpwd").AsString();
    sslconn = q->FieldByName("sslconn").AsInteger();
    key_path = q->FieldByName("key_path").AsString();
    cert_path = q->FieldByName("cert_path").AsString();
    ca_path = q->FieldByName("ca_path").AsString();
    pem_path = q->FieldByName("pem_path").AsString();
    cipher = q->FieldByName("cipher").AsString();
    return true;
}

MYSQL_CONN_INFO TtblServer::ConnInfo() const
{
    MYSQL_CONN_INFO info;
    info.host = dbhost;
    info.user = dbuser;
    info.password = dbpwd;
    // SSL is on only when sslconn equals 1.
    info.use_ssl = sslconn == 1;
    info.ssl_key = key_path;
    info.ssl_cert = cert_path;
    info.ssl_ca = ca_path;
    // pem_path is passed as the CA directory setting.
    info.ssl_capath = pem_path;
    info.ssl_cipher = cipher;
    info.port = port;
    return info;
}
