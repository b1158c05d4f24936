/*
 * Loads a job's catalogue row and, when the job mails, its mail account row through the row
 * classes' Load calls. It then derives the option fields from the loaded columns. A server row is
 * found by name under a lock that the method takes itself.
 */
#include "job_records.h"

#include "agent_data.h"
#include "dump_options.h"
#include "helpers.h"

std::string GetJobTypeName(int type)
{
    switch (type) {
    case jtRestore:
        return "Restore";
    case jtSync:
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
    // Without a data module the load fails and leaves error untouched, the same as when the query
    // fails.
    if (!fdm)
        return false;
    switch (Load(*fdm, jobId)) {
    case TRowLoad::Failed:
        return false;
    case TRowLoad::NotFound:
        error = "Job has been deleted.";
        return false;
    case TRowLoad::Loaded:
        break;
    }
    // These fields are derived only after a successful Load, because they read backupoptions and
    // extra_options from the row just loaded.
    ParseBackupOptions(backupoptions, optionMask, packetSize, netBufferLength);
    extraOptions = BuildExtraOptions(extra_options);

    // A mail account is loaded only when mailing is on and an account is named. mailSettings is
    // set only after its row has loaded, so any failure leaves it empty.
    if (useemail > 0 && mailserverid != 0) {
        auto mail = std::make_unique<TBL_MAIL_SERVER_SETTINGS>();
        switch (mail->Load(*fdm, mailserverid)) {
        case TRowLoad::Failed:
            error = "Failed to load the mail account.";
            return false;
        case TRowLoad::NotFound:
            error = Format("The mail account (id %d) has been deleted.", mailserverid);
            return false;
        case TRowLoad::Loaded:
            break;
        }
        mailSettings = std::move(mail);
    }
    return true;
}

bool TtblJob::LoadByName(const std::string& name, std::string& error)
{
    if (!fdm)
        return false;
    int jobId = 0;
    switch (FindIdByName(*fdm, name, jobId)) {
    case TRowLoad::Failed:
        return false;
    case TRowLoad::NotFound:
        error = Format("Job %s does not exist: it may have been deleted or renamed.", name.c_str());
        return false;
    case TRowLoad::Loaded:
        break;
    }
    return LoadById(jobId, error);
}

bool TtblServer::LoadByName(const std::string& name)
{
    TCatalogGuard guard;
    if (!guard)
        return false;
    return TServerRow::LoadByName(*fdm, name) == TRowLoad::Loaded;
}
