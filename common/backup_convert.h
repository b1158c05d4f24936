#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup_file.h"

// Conversion of recorded backup files into a plain SQL script or a gzip file, one file
// after the other. The source is never changed and no file is written over: each target
// is written under an unfinished name in the output folder and takes its name only when
// whole and only when that name is free.

enum : int {
    kConvertToRaw = 0,   // a plain SQL script
    kConvertToGzip = 1,  // a gzip file
};

// One file to convert: its full name and the catalogue's backup_format code.
struct TConvertFile {
    std::string fileName;
    int format = 0;
};

// The target of a source: the output folder, the source's file name, its extension
// changed by the mode and the source's format.
std::string ConvertTargetName(const std::string& outputFolder, const std::string& source, TBackupFormat format,
                              int mode);
// True when the conversion copies the file as it is (a raw dump to raw, gzip to gzip).
bool ConvertIsCopy(TBackupFormat format, int mode);

// A target is written as "<folder>/.vandrel-convert-<pid>-<name>.part". Removes the ones
// in the folder that stopped conversions left (killed, or of an older version without the
// pid): never one of a process that still runs, nor one that a writer holds under its
// lock. The names removed.
std::vector<std::string> RemoveStaleConvertFiles(const std::string& folder);

// Read by the progress window while the converter writes them.
struct TConvertCounters {
    std::atomic<int64_t> ConvertFileSize{0};      // bytes of the file being converted
    std::atomic<int64_t> ConvertBytesWritten{0};  // its bytes converted so far
};

// What a run reports, called on the converting thread in this order per file:
// FileName, FileSize, log lines, FileDone.
class IConvertEvents {
public:
    virtual ~IConvertEvents() = default;
    virtual void FileCount(int count) = 0;
    virtual void FileSize(int64_t kilobytes) = 0;
    virtual void FileName(const std::string& fileName) = 0;
    virtual void FileDone() = 0;
    // "0 [time] : text" (information) or "2 [time] : text" (error).
    virtual void LogLine(const std::string& line) = 0;
};

enum class TConvertResult { Ok, Failed, Cancelled };

class TBackupConverter {
public:
    // passwords: candidates for containers, one a line.
    TBackupConverter(std::vector<TConvertFile> files, std::string passwords, int mode, std::string outputFolder,
                     IConvertEvents& events, std::shared_ptr<TConvertCounters> counters);
    virtual ~TBackupConverter();
    TBackupConverter(const TBackupConverter&) = delete;
    TBackupConverter& operator=(const TBackupConverter&) = delete;

    // Removes what stopped conversions left in the output folder (logged), then converts
    // every file in order until Stop; the file being converted when Stop comes is left
    // without a target.
    void Run();
    // May be called from any thread.
    void Stop() { stop_ = true; }
    // Looked at before each file and each block.
    virtual bool Stopping() const { return stop_; }

    // One file with its log lines (no FileName/FileSize/FileDone, no dash line).
    TConvertResult ConvertFile(const TConvertFile& file);

    const std::shared_ptr<TConvertCounters>& Counters() const { return counters_; }

    void LogInfo(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void LogError(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

private:
    void Log(char level, const char* fmt, va_list ap);
    // Why a target name that is taken is refused, in the words of a copy or a conversion.
    void LogTargetExists(const std::string& target, bool copy);

    std::vector<TConvertFile> files_;
    std::string passwords_;
    int mode_;
    std::string outputFolder_;
    IConvertEvents& events_;
    std::shared_ptr<TConvertCounters> counters_;
    std::atomic<bool> stop_{false};
};
