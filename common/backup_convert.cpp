#include "backup_convert.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "date_time.h"
#include "dump_options.h"
#include "helpers.h"

namespace {

constexpr int kConvertChunk = 65536;
constexpr const char* kUnfinishedTag = "convert";
constexpr const char* kUnfinishedPrefix = ".vandrel-convert-";
constexpr const char* kUnfinishedSuffix = ".part";
constexpr const char* kDashLine = "-----------------------------------------------------------------";

std::string ErrnoText(int code)
{
    errno = code;
    uint32_t ignored = 0;
    return GetLastErrorText(ignored);
}

bool EndsWithLower(const std::string& name, const std::string& end)
{
    std::string lower = LowerAscii(name);
    return lower.size() >= end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0;
}

// True when the unfinished file's name carries the pid of a process that runs (of any
// user); an older name without a pid carries none.
bool OfARunningProcess(const std::string& name)
{
    size_t at = std::strlen(kUnfinishedPrefix);
    long long pid = 0;
    size_t digits = 0;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && digits < 10) {
        pid = pid * 10 + (name[at] - '0');
        ++at;
        ++digits;
    }
    if (digits == 0 || at >= name.size() || name[at] != '-' || pid <= 0 || pid > INT_MAX)
        return false;
    if (pid == getpid())
        return false;  // this process's own runs are told apart by their locks
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::vector<std::string> RemoveStaleConvertFiles(const std::string& folder)
{
    std::vector<std::string> removed;
    if (folder.empty())
        return removed;
    std::string dirName = folder;
    IncludeBackslash(dirName);
    DIR* dir = opendir(dirName.c_str());
    if (!dir)
        return removed;
    const std::string prefix = kUnfinishedPrefix;
    const std::string suffix = kUnfinishedSuffix;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 || OfARunningProcess(name))
            continue;
        const std::string path = dirName + name;
        // A link or anything but a regular file is left alone; so is a file a writer holds.
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held, named;
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
            unlink(path.c_str()) == 0)
            removed.push_back(path);
        close(fd);
    }
    closedir(dir);
    return removed;
}

std::string ConvertTargetName(const std::string& outputFolder, const std::string& source, TBackupFormat format,
                              int mode)
{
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
    if (text.empty())
        return;
    events_.LogLine(Format("%c [%s] : %s", level, FormatDateTime("yyyy-mm-dd hh:mm:ss", Now()).c_str(), text.c_str()));
}

void TBackupConverter::LogInfo(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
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
    events_.FileCount(static_cast<int>(files_.size()));
    for (const std::string& left : RemoveStaleConvertFiles(outputFolder_))
        LogInfo("Removed %s, left by a stopped conversion.", left.c_str());
    for (const TConvertFile& file : files_) {
        if (Stopping())
            break;
        LogInfo("Converting %s ...", file.fileName.c_str());
        events_.FileName(file.fileName);
        int64_t size = static_cast<int64_t>(GetFileSize64(file.fileName));
        counters_->ConvertFileSize = size;
        counters_->ConvertBytesWritten = 0;
        events_.FileSize(size / 1024);
        TConvertResult result;
        try {
            result = ConvertFile(file);
        } catch (const std::exception& e) {
            LogError("Failed to convert the backup: %s", e.what());
            result = TConvertResult::Failed;
        }
        if (result == TConvertResult::Ok)
            LogInfo("OK, bytes written : %lld", static_cast<long long>(counters_->ConvertBytesWritten.load()));
        LogInfo("%s", kDashLine);
        events_.FileDone();
        if (result == TConvertResult::Cancelled)
            break;
    }
}

void TBackupConverter::LogTargetExists(const std::string& target, bool copy)
{
    if (copy)
        LogError("An error occurred while copying the backup: (%d) %s", EEXIST, ErrnoText(EEXIST).c_str());
    else
        LogError("Failed to create target file %s: %s", target.c_str(), ErrnoText(EEXIST).c_str());
}

TConvertResult TBackupConverter::ConvertFile(const TConvertFile& file)
{
    const std::string& source = file.fileName;
    const TBackupFormat format = BackupFormatOf(file.format);
    const std::string target = ConvertTargetName(outputFolder_, source, format, mode_);
    const bool copy = ConvertIsCopy(format, mode_);

    // Only a regular file is read: a FIFO or a device named by a row would hang or never end.
    struct stat src;
    if (stat(source.c_str(), &src) != 0) {
        LogError("Failed to open backup %s: %s", BaseName(source).c_str(), ErrnoText(errno).c_str());
        return TConvertResult::Failed;
    }
    if (!S_ISREG(src.st_mode)) {
        LogError("Failed to open backup %s: %s", BaseName(source).c_str(), "not a regular file");
        return TConvertResult::Failed;
    }

    LogInfo("Target : %s ", target.c_str());
    if (copy) {
        if (format == TBackupFormat::Raw)
            LogInfo("Raw data => raw data: the file is copied.");
        else
            LogInfo("GZ data => GZ data: the file is copied.");
    }

    // The target must never become the source itself (a backup renamed to its target's name).
    struct stat dst;
    if (stat(target.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
        LogError("Failed to create target file %s: %s", target.c_str(), "it is the backup file itself");
        return TConvertResult::Failed;
    }
    // No conversion writes over a file: the name may be another recorded backup (x.sql.gz
    // to raw in the backup folder is x.sql). Refused here before any work, and again by the
    // no-replace rename at the end for a file that appears meanwhile.
    if (lstat(target.c_str(), &dst) == 0) {
        LogTargetExists(target, copy);
        return TConvertResult::Failed;
    }

    std::string error;
    if (copy && format == TBackupFormat::Gzip) {
        // A gzip file is copied as it is, but only when its data reads whole: a damaged one
        // would otherwise pass as a good copy.
        std::unique_ptr<TBackupFileReader> check = TBackupFileReader::Open(source, format, "", error);
        if (!check) {
            LogError("Failed to open backup %s: %s", BaseName(source).c_str(), error.c_str());
            return TConvertResult::Failed;
        }
        std::unique_ptr<char[]> buffer(new char[kConvertChunk]);
        for (int n = 1; n > 0;) {
            if (Stopping()) {
                LogError("Conversion canceled: %s was not written.", target.c_str());
                return TConvertResult::Cancelled;
            }
            n = check->Read(buffer.get(), kConvertChunk);
            if (n < 0) {
                LogError("Failed to convert the backup: %s", check->ErrorText().c_str());
                return TConvertResult::Failed;
            }
        }
    }
    // A copy reads the bytes as they are; the others through the source's layers.
    std::unique_ptr<TBackupFileReader> reader =
        TBackupFileReader::Open(source, copy ? TBackupFormat::Raw : format, passwords_, error);
    if (!reader) {
        LogError("Failed to open backup %s: %s", BaseName(source).c_str(), error.c_str());
        return TConvertResult::Failed;
    }

    TBackupWriteOptions options;
    options.format = (copy || mode_ != kConvertToGzip) ? TBackupFormat::Raw : TBackupFormat::Gzip;
    // The pid tells this process's unfinished files from those of another manager.
    options.tag = Format("%s-%d", kUnfinishedTag, static_cast<int>(getpid()));
    options.lockUnfinished = true;
    // A container keeps its database's defaults in its settings entry: the SQL script made
    // from it carries them in its head line, so that a restore of the script still finds them.
    options.dbCharset = reader->DatabaseCharset();
    options.dbCollation = reader->DatabaseCollation();
    options.xml = EndsWithLower(source, ".xml.bak");
    std::string why;
    std::unique_ptr<TBackupFileWriter> writer = TBackupFileWriter::Create(target, options, error, &why);
    if (!writer) {
        LogError("Failed to create target file %s: %s", target.c_str(), why.c_str());
        return TConvertResult::Failed;
    }
    chmod(writer->UnfinishedName().c_str(), 0660);

    std::unique_ptr<char[]> buffer(new char[kConvertChunk]);
    for (;;) {
        if (Stopping()) {
            writer->Abandon();
            LogError("Conversion canceled: %s was not written.", target.c_str());
            return TConvertResult::Cancelled;
        }
        int n = reader->Read(buffer.get(), kConvertChunk);
        if (n < 0) {
            writer->Abandon();
            LogError("Failed to convert the backup: %s", reader->ErrorText().c_str());
            return TConvertResult::Failed;
        }
        if (n == 0)
            break;
        if (!writer->Write(buffer.get(), static_cast<uint32_t>(n))) {
            writer->Abandon();
            LogError("Failed to convert the backup: %s", writer->Reason().c_str());
            return TConvertResult::Failed;
        }
        counters_->ConvertBytesWritten += n;
    }
    if (!writer->Commit(false)) {
        if (writer->Reason() == ErrnoText(EEXIST))
            LogTargetExists(target, copy);
        else
            LogError("Failed to convert the backup: %s", writer->Reason().c_str());
        return TConvertResult::Failed;
    }
    return TConvertResult::Ok;
}
