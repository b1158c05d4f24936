/*
 * Deletes job reports older than a retention cut-off in two passes: first the tbljobreport rows
 * with their files, in batches of ten under the catalogue lock, then any remaining file in the
 * Reports folder whose modification time is before the cut-off. Both passes add to one deleted
 * count that the final summary line reports. RetentionCutOff turns the ini period and unit into
 * that cut-off, counted in days of TDateTime.
 */
#include "report_ageing.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "catalog_rows.h"
#include "agent_data.h"
#include "helpers.h"
#include "ini_file.h"
#include "job_context.h"

namespace {

const char* const kRuler = "-------------------------------------------------------------";

// Stored times that do not parse are shown as they stand rather than failing the log line.
std::string CatalogTimeText(const std::string& stored)
{
    TDateTime t = 0;
    return TryParseDateTime(stored, t) ? FormatDateTime("yyyy-mm-dd hh:mm:ss", t) : stored;
}

enum class RowOutcome { Removed, Kept };

// Removed means the row is gone; a file that cannot be deleted keeps its row, while a missing file
// still lets the row go.
RowOutcome AgeReportRow(const TQuery& q, const std::string& folder, int& deleted, TJobRunContext* thread)
{
    int id = q.FieldByName("id").AsInteger();
    std::string name = q.FieldByName("filename").AsString();
    std::string created = CatalogTimeText(q.FieldByName("creation_time").AsString());
    if (!IsPlainReportFileName(name)) {
        thread->LogError("Report file name %s is not valid: only its record is deleted.", name.c_str());
        return ExecSQL("delete from tbljobreport where id=%d", id) ? RowOutcome::Removed : RowOutcome::Kept;
    }
    std::string path = folder + name;
    struct stat st;
    // lstat rather than stat: a symbolic link is judged, and unlinked, as itself, not as the file
    // it points at.
    if (!name.empty() && lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || unlink(path.c_str()) != 0) {
            // unlink is skipped for a directory, so errno is set by hand for the error text.
            if (S_ISDIR(st.st_mode))
                errno = EISDIR;
            thread->LogError("Failed to delete an aged report: %s", SystemErrorText().c_str());
            return RowOutcome::Kept;
        }
        ++deleted;
        thread->LogNotice("%s deleted, creation time : %s", path.c_str(), created.c_str());
    } else {
        // A missing file is logged but its row is still deleted, so the same row does not come
        // back in later runs.
        thread->LogError("Failed to delete %s: it may have been deleted or renamed.", path.c_str());
    }
    return ExecSQL("delete from tbljobreport where id=%d", id) ? RowOutcome::Removed : RowOutcome::Kept;
}

// False when the catalogue could not be locked.
bool AgeReportRows(TDateTime cutOff, const std::string& folder, int& deleted, TJobRunContext* thread)
{
    TCatalogGuard guard;
    if (!guard)
        return false;
    std::string cut = FormatDateTime("yyyy-mm-dd hh:mm:ss", cutOff);
    for (;;) {
        // Each batch is queried afresh: removed rows drop out, so the next ten older rows come up.
        std::unique_ptr<TQuery> q = OpenQuery("select top 10 * from tbljobreport where creation_time < #%s#", cut.c_str());
        if (!q) {
            thread->LogError("Failed to query the expired job reports: %s", GetLastDbError().c_str());
            return true;
        }
        if (q->Eof())
            return true;
        int removed = 0;
        try {
            for (; !q->Eof(); q->Next())
                if (AgeReportRow(*q, folder, deleted, thread) == RowOutcome::Removed)
                    ++removed;
        } catch (const std::exception& e) {
            // An exception ends this batch only; rows removed before it still count toward another
            // batch.
            thread->LogError("Failed to delete an aged report: %s", e.what());
        }
        // Rows that stay (a file that cannot be deleted) come back in the next batch:
        // a batch that removes nothing ends the ageing instead of looping under the lock.
        if (removed == 0)
            return true;
    }
}

// Sets scanned only when the folder opens, so the caller can tell an unreadable folder from one
// with nothing old.
void AgeReportFiles(TDateTime cutOff, const std::string& folder, int& deleted, bool& scanned, TJobRunContext* thread)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    scanned = true;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = folder + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        TDateTime modified = DateTimeFromUnix(st.st_mtime);
        if (modified >= cutOff)
            continue;
        if (unlink(path.c_str()) == 0) {
            ++deleted;
            thread->LogNotice("%s deleted, creation time : %s", path.c_str(),
                              FormatDateTime("yyyy-mm-dd hh:mm:ss", modified).c_str());
        } else {
            thread->LogError("Failed to delete an aged report: %s", SystemErrorText().c_str());
        }
    }
    closedir(dir);
}

}  // namespace

bool RetentionCutOff(TDateTime from, int period, int unit, TDateTime& cutOff, std::string& unitText)
{
    static const char* const kUnits[] = {"minute(s)", "hour(s)", "day(s)", "week(s)", "month(s)"};
    cutOff = from;
    unitText.clear();
    if (unit < 0 || unit > 4)
        return false;
    unitText = kUnits[unit];
    if (period <= 0)
        return false;
    switch (unit) {
    // E.g. period 90, unit 0: 90/1440 = 0.0625 day, so cutOff is 90 minutes before from; unit 4
    // uses IncMonth, so month lengths vary.
    case 0: cutOff = from - period / 1440.0; break;
    case 1: cutOff = from - period / 24.0; break;
    case 2: cutOff = from - period; break;
    case 3: cutOff = from - period * 7.0; break;
    case 4: cutOff = IncMonth(from, -period); break;
    }
    return true;
}

std::string ReportsFolder()
{
    return DataReportsFolder() + "/";
}

void delete_aged_reports(TJobRunContext* thread)
{
    TIniFile ini(DataIniFile());
    // A false pure setting turns ageing off with nothing logged.
    if (!ini.ReadBool("report", "pure", true))
        return;
    // With no settings, reports older than 60 days go.
    int period = ini.ReadInteger("report", "period", 60);
    int unit = ini.ReadInteger("report", "unit", 2);
    TDateTime cutOff = 0;
    std::string unitText;
    thread->LogInfo("%s", kRuler);
    if (!RetentionCutOff(Now(), period, unit, cutOff, unitText)) {
        thread->LogNotice("Aged reports are not deleted: the report retention setting (period %d, unit %d) is not valid.",
                          period, unit);
        return;
    }
    thread->LogInfo("Deleting reports older than %d %s ... ...", period, unitText.c_str());

    std::string folder = ReportsFolder();
    int deleted = 0;
    // When the catalogue cannot be locked, neither rows nor folder files are aged this run.
    if (!AgeReportRows(cutOff, folder, deleted, thread))
        return;

    bool scanned = false;
    AgeReportFiles(cutOff, folder, deleted, scanned, thread);
    // With no folder to scan no summary is logged, even if rows were deleted.
    if (!scanned)
        return;
    if (deleted >= 1)
        thread->LogInfo("OK, %d expired report(s) deleted.", deleted);
    else
        thread->LogInfo("No expired report found.");
}
