/*
 * Converts listed backup files one after another into an output folder, either to gzip or to a raw
 * dump. Run reports each file through events_, resets the shared counters and calls ConvertFile.
 * ConvertFile names the target, refuses sources that are not regular files and targets that
 * already exist, then streams the source through a TBackupFileReader into a TBackupFileWriter in
 * 64 KiB chunks and commits it. A source already in the output format is copied byte for byte, a
 * gzip one only after a full test read. Stopping is checked before each file and each chunk, and a
 * cancel ends the whole run.
 */
#include "backupconvert.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "datetime.h"
#include "dumpoptions.h"
#include "helpers.h"

namespace {

constexpr int kConvertChunk = 65536;
// Passed as the writer options' tag; before Commit the writer's file goes by UnfinishedName.
constexpr const char* kUnfinishedTag = "convert";
constexpr const char* kDashLine = "-----------------------------------------------------------------";

std::string ErrnoText(int code)
{
    // The code is placed in errno for GetLastErrorText; ConvertFile matches the EEXIST text made
    // here against the writer's Reason.
    errno = code;
    uint32_t ignored = 0;
    return GetLastErrorText(ignored);
}

bool EndsWithLower(const std::string& name, const std::string& end)
{
    // Case-insensitive suffix test: "X.SQL.GZ" ends with ".sql.gz", and a name shorter than the
    // suffix never matches.
    std::string lower = LowerAscii(name);
    return lower.size() >= end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string ConvertTargetName(const std::string& outputFolder, const std::string& source, TBackupFormat format,
                              int mode)
{
    // The target is the source's base name inside the output folder; only its extension depends on
    // mode and format.
    std::string target = outputFolder;
    IncludeBackslash(target);
    target += BaseName(source);
    if (mode == kConvertToGzip)
        return ChangeFileExt(target, ".gz");
    // x.sql.gz loses its ".gz"; any other gzip dump, a container and a raw dump (x.xml too)
    // end in ".sql".
    if (format == TBackupFormat::Gzip && EndsWithLower(target, ".sql.gz"))
        return ChangeFileExt(target, "");
    return ChangeFileExt(target, ".sql");
}

bool ConvertIsCopy(TBackupFormat format, int mode)
{
    // True when the source is already in the output format: a raw dump for any mode other than
    // gzip, or a gzip file for gzip mode; any other format is never a copy.
    return (format == TBackupFormat::Raw && mode != kConvertToGzip) ||
           (format == TBackupFormat::Gzip && mode == kConvertToGzip);
}

TBackupConverter::TBackupConverter(std::vector<TConvertFile> files, std::string passwords, int mode,
                                   std::string outputFolder, IConvertEvents& events,
                                   std::shared_ptr<TConvertCounters> counters)
    : files_(std::move(files)),
      passwords_(std::move(passwords)),
      mode_(mode),
      outputFolder_(std::move(outputFolder)),
      events_(events),
      counters_(counters ? std::move(counters) : std::make_shared<TConvertCounters>())
{
}

TBackupConverter::~TBackupConverter()
{
    // The passwords go with the run.
    std::fill(passwords_.begin(), passwords_.end(), '\0');
}

void TBackupConverter::Log(char level, const char* fmt, va_list ap)
{
    std::string text = FormatV(fmt, ap);
    // Empty text writes no line; each line is the level character, the time in brackets, then the
    // text.
    if (text.empty())
        return;
    events_.LogLine(Format("%c [%s] : %s", level, FormatDateTime("yyyy-mm-dd hh:mm:ss", Now()).c_str(), text.c_str()));
}

void TBackupConverter::LogInfo(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // '0' marks an information line; LogError passes '2' for an error line.
    Log('0', fmt, ap);
    va_end(ap);
}

void TBackupConverter::LogError(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    Log('2', fmt, ap);
    va_end(ap);
}

void TBackupConverter::Run()
{
    // The count is reported once, before any file; a stop request ends the run before the next
    // file starts.
    events_.FileCount(static_cast<int>(files_.size()));
    for (const TConvertFile& file : files_) {
        if (Stopping())
            break;
        LogInfo("Converting %s ...", file.fileName.c_str());
        events_.FileName(file.fileName);
        int64_t size = static_cast<int64_t>(GetFileSize64(file.fileName));
        counters_->ConvertFileSize = size;
        counters_->ConvertBytesWritten = 0;
        // Counters are reset for each file; FileSize is given in KiB, rounded down, so a 3000-byte
        // file reports 2.
        events_.FileSize(size / 1024);
        TConvertResult result;
        try {
            result = ConvertFile(file);
        } catch (const std::exception& e) {
            LogError("Failed to convert backup , error=%s", e.what());
            result = TConvertResult::Failed;
        }
        if (result == TConvertResult::Ok)
            LogInfo("OK , bytes written : %lld", static_cast<long long>(counters_->ConvertBytesWritten.load()));
        LogInfo("%s", kDashLine);
        // FileDone is reported for every file attempted, whatever its result.
        events_.FileDone();
        if (result == TConvertResult::Cancelled)
            break;
    }
}

void TBackupConverter::LogTargetExists(const std::string& target, bool copy)
{
    // A copy and a conversion word the same EEXIST refusal differently.
    if (copy)
        LogError("Error occurs while copying backup , error=(%d)%s", EEXIST, ErrnoText(EEXIST).c_str());
    else
        LogError("Failed to create target file %s , error=%s", target.c_str(), ErrnoText(EEXIST).c_str());
}

TConvertResult TBackupConverter::ConvertFile(const TConvertFile& file)
{
    const std::string& source = file.fileName;
    const TBackupFormat format = BackupFormatOf(file.format);
    const std::string target = ConvertTargetName(outputFolder_, source, format, mode_);
    const bool copy = ConvertIsCopy(format, mode_);

    // Only a regular file is read: a FIFO or a device named by a row would hang or never end.
    struct stat src;
    // stat follows links, so a link to a regular file is accepted; its device and inode are kept
    // for the check against the target below.
    if (stat(source.c_str(), &src) != 0) {
        LogError("Failed to open backup : %s , error=%s", BaseName(source).c_str(), ErrnoText(errno).c_str());
        return TConvertResult::Failed;
    }
    if (!S_ISREG(src.st_mode)) {
        LogError("Failed to open backup : %s , error=%s", BaseName(source).c_str(), "not a regular file");
        return TConvertResult::Failed;
    }

    LogInfo("Target : %s ", target.c_str());
    if (copy) {
        if (format == TBackupFormat::Raw)
            LogInfo("Raw data => Raw  data , just copy it.");
        else
            LogInfo("GZ data => GZ data , just copy it.");
    }

    // The target must never become the source itself (a backup renamed to its target's name).
    struct stat dst;
    // Same device and inode means the target path already names the source; this gets its own
    // message before the general exists check.
    if (stat(target.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
        LogError("Failed to create target file %s , error=%s", target.c_str(), "it is the backup file itself");
        return TConvertResult::Failed;
    }
    // No conversion writes over a file: the name may be another recorded backup (x.sql.gz
    // to raw in the backup folder is x.sql). Refused here before any work, and again by the
    // no-replace rename at the end for a file that appears meanwhile.
    if (lstat(target.c_str(), &dst) == 0) {
        // lstat does not follow links, so even a dangling link under the target name counts as
        // taken.
        LogTargetExists(target, copy);
        return TConvertResult::Failed;
    }

    std::string error;
    if (copy && format == TBackupFormat::Gzip) {
        // A gzip file is copied as it is, but only when its data reads whole: a damaged one
        // would otherwise pass as a good copy.
        std::unique_ptr<TBackupFileReader> check = TBackupFileReader::Open(source, format, "", error);
        // The test reader is opened with no password.
        if (!check) {
            LogError("Failed to open backup : %s , error=%s", BaseName(source).c_str(), error.c_str());
            return TConvertResult::Failed;
        }
        std::unique_ptr<char[]> buffer(new char[kConvertChunk]);
        // n starts at 1 only to enter the loop; decompressed data is read and dropped until 0
        // marks the end or a negative count marks damage.
        for (int n = 1; n > 0;) {
            if (Stopping()) {
                LogError("Conversion cancelled , %s was not written.", target.c_str());
                return TConvertResult::Cancelled;
            }
            n = check->Read(buffer.get(), kConvertChunk);
            if (n < 0) {
                LogError("Failed to convert backup , error=%s", check->ErrorText().c_str());
                return TConvertResult::Failed;
            }
        }
    }
    // A copy reads the bytes as they are; the others through the source's layers.
    std::unique_ptr<TBackupFileReader> reader =
        TBackupFileReader::Open(source, copy ? TBackupFormat::Raw : format, passwords_, error);
    if (!reader) {
        LogError("Failed to open backup : %s , error=%s", BaseName(source).c_str(), error.c_str());
        return TConvertResult::Failed;
    }

    TBackupWriteOptions options;
    // Copies are written raw, so a gzip copy is not compressed a second time; only a conversion to
    // gzip writes gzip.
    options.format = (copy || mode_ != kConvertToGzip) ? TBackupFormat::Raw : TBackupFormat::Gzip;
    options.tag = kUnfinishedTag;
    std::string why;
    std::unique_ptr<TBackupFileWriter> writer = TBackupFileWriter::Create(target, options, error, &why);
    if (!writer) {
        LogError("Failed to create target file %s , error=%s", target.c_str(), why.c_str());
        return TConvertResult::Failed;
    }
    // The unfinished file gets mode 0660 before any data goes in; a chmod failure is ignored.
    chmod(writer->UnfinishedName().c_str(), 0660);

    std::unique_ptr<char[]> buffer(new char[kConvertChunk]);
    for (;;) {
        if (Stopping()) {
            // Every exit from this loop other than the end of data abandons the writer before
            // returning.
            writer->Abandon();
            LogError("Conversion cancelled , %s was not written.", target.c_str());
            return TConvertResult::Cancelled;
        }
        int n = reader->Read(buffer.get(), kConvertChunk);
        if (n < 0) {
            writer->Abandon();
            LogError("Failed to convert backup , error=%s", reader->ErrorText().c_str());
            return TConvertResult::Failed;
        }
        // 0 from Read marks the end of the source's data.
        if (n == 0)
            break;
        if (!writer->Write(buffer.get(), static_cast<uint32_t>(n))) {
            writer->Abandon();
            LogError("Failed to convert backup , error=%s", writer->Reason().c_str());
            return TConvertResult::Failed;
        }
        // Counted after each chunk is taken, so ConvertBytesWritten shows the bytes handed to the
        // writer so far.
        counters_->ConvertBytesWritten += n;
    }
    if (!writer->Commit(false)) {
        // The target may have appeared since the earlier check; a reason equal to the EEXIST text
        // is logged as an existing target.
        if (writer->Reason() == ErrnoText(EEXIST))
            LogTargetExists(target, copy);
        else
            LogError("Failed to convert backup , error=%s", writer->Reason().c_str());
        return TConvertResult::Failed;
    }
    return TConvertResult::Ok;
}
