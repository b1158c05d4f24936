#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "date_time.h"

// Backup files of every format, read and written one way by every program: the backup,
// restore and synchronisation engines and the conversion of backup files.

// The catalogue's backup_format codes; any other code counts as a container.
enum class TBackupFormat : int { Container = 0, Raw = 1, Gzip = 2 };

TBackupFormat BackupFormatOf(int code);

// ".bak"/".xml.bak", ".sql"/".xml", ".sql.gz"/".xml.gz".
const char* BackupFileExtension(TBackupFormat format, bool xml);

// The name rule's file (ending ".dat" or ".xml") with the format's extension in place of
// its last one: a.dat -> a.bak, a.sql, a.sql.gz; a.xml -> a.xml.bak, a.xml, a.xml.gz.
std::string BackupFileName(const std::string& ruleName, TBackupFormat format, bool xml);

// ---- the head line of a raw or gzip SQL dump ----

// A raw or gzip SQL dump of the agent begins with one comment line that records the
// dumped database's default character set and collation (the dump itself, made without
// CREATE DATABASE, does not), for a restore that makes the database new:
//   "-- Vandrel database: default character set utf8mb4 collate utf8mb4_unicode_ci\n"
// The mysql program takes it as a comment. "collate ..." is left out when the collation is
// unknown; a collation alone (it names its character set) leaves the set's name empty:
//   "-- Vandrel database: default character set  collate latin7_estonian_cs\n"
// The line is empty when both are unknown or a name is not a plain word (letters, digits,
// "_", at most 64).
std::string DumpCharsetLine(const std::string& charset, const std::string& collation);

// The character set and collation of the head line at the very start of a dump; false,
// both empty, when the text does not begin with a well-formed one.
bool ReadDumpCharsetLine(const char* text, size_t size, std::string& charset, std::string& collation);

// ---- unfinished files ----

// A backup is written as "<folder>/.vandrel-<tag>-<name>.part" and renamed to its name
// only when whole. The tag says whose it is ("job7"), so that the owner's next run can
// remove what a killed run left, and nothing else.
std::string UnfinishedBackupName(const std::string& fileName, const std::string& tag);

// Removes the folder's unfinished backups of that tag; the names removed.
std::vector<std::string> RemoveUnfinishedBackups(const std::string& folder, const std::string& tag);

// ---- writing ----

struct TBackupWriteOptions {
    TBackupFormat format = TBackupFormat::Container;
    // Container only: gzip inside, its level (kept as information), cipher.
    bool compress = false;
    int32_t level = 6;
    std::string password;   // empty: not enciphered
    int32_t encryptMode = 0;  // 0 none, 1 AES, 3 TEA
    int32_t keyLen = 0;
    TDateTime dateTime = 0;  // the data entry's date
    std::string tag;         // names the unfinished file (UnfinishedBackupName)
    // Raw and gzip only: the unfinished file is held under an exclusive flock while it is
    // written, so that a cleaner can tell it from what a killed writer left.
    bool lockUnfinished = false;
    // The dumped database's default character set and collation: a container keeps them
    // in its settings entry, a raw or gzip SQL dump in its head line (DumpCharsetLine).
    std::string dbCharset;
    std::string dbCollation;
    // An XML dump: it must begin with its XML declaration, so it gets no head line.
    bool xml = false;
};

// Writes one backup file under its unfinished name; Commit gives it its name. Until then
// a file of that name stays as it was; a writer destroyed without Commit removes what it
// wrote. Errors are whole report lines in the system's words (ErrorText).
class TBackupFileWriter {
public:
    // nullptr with the report line in error when the file cannot be made.
    // why, when given, receives the bare reason without the report line's words.
    static std::unique_ptr<TBackupFileWriter> Create(const std::string& fileName, const TBackupWriteOptions& options,
                                                     std::string& error, std::string* why = nullptr);
    virtual ~TBackupFileWriter();
    TBackupFileWriter(const TBackupFileWriter&) = delete;
    TBackupFileWriter& operator=(const TBackupFileWriter&) = delete;

    // All bytes taken, or false (ErrorText); after a failure every write fails.
    bool Write(const void* data, uint32_t length);
    // Ends the layers and closes the file, still under its unfinished name; false
    // (ErrorText) when any of it failed.
    bool Finish();
    // Finish, then the file takes its name (replacing a file of that name at once, or,
    // without replace, failing with EEXIST's text when the name is taken); false
    // (ErrorText) when any of it failed, the unfinished file then removed and the final
    // name untouched.
    bool Commit(bool replace = true);
    // Removes the unfinished file now.
    void Abandon();

    const std::string& ErrorText() const { return error_; }
    // The bare reason of the failure, without the report line's words.
    const std::string& Reason() const { return reason_; }
    const std::string& FileName() const { return fileName_; }
    const std::string& UnfinishedName() const { return tempName_; }

protected:
    TBackupFileWriter(const std::string& fileName, const std::string& tempName, TBackupFormat format);
    static std::unique_ptr<TBackupFileWriter> CreateWriter(const std::string& fileName,
                                                           const TBackupWriteOptions& options, std::string& error,
                                                           std::string& why);
    virtual bool WriteLayer(const void* data, uint32_t length) = 0;
    // Ends the layers and closes the file.
    virtual bool CloseLayer() = 0;
    // Drops the layers without ending them.
    virtual void DropLayer() = 0;
    // The report line of a refused write, in this format's words.
    void SetSaveError(const std::string& why);
    void SetCreateError(const std::string& why);

    std::string fileName_;
    std::string tempName_;
    TBackupFormat format_;
    std::string error_;
    std::string reason_;
    bool failed_ = false;
    bool finished_ = false;
    bool done_ = false;
};

// ---- reading ----

// One backup's data stream, the dump's bytes in order. The zero bytes that pad an
// uncompressed enciphered container's last cipher block are dropped here.
class TBackupFileReader {
public:
    // nullptr with the reason in error when the file cannot be opened (missing file,
    // "Backup file header is missing", "Incorrect password", a damaged container).
    // passwords: candidates, one a line (containers only).
    static std::unique_ptr<TBackupFileReader> Open(const std::string& fileName, TBackupFormat format,
                                                   const std::string& passwords, std::string& error);
    virtual ~TBackupFileReader() = default;
    TBackupFileReader(const TBackupFileReader&) = delete;
    TBackupFileReader& operator=(const TBackupFileReader&) = delete;

    // Bytes delivered, 0 at the end, -1 when the data is damaged or cannot be read
    // (ErrorText).
    int Read(void* buffer, int length);

    // Reads the rest of the backup through every layer (gzip CRC and length, the
    // container's cipher and entry) without handing it on. False (ErrorText) on damage
    // or when the backup holds no data. A raw dump has nothing to verify: only that it
    // holds data. The reader is spent afterwards.
    bool CheckWhole();

    const std::string& ErrorText() const { return error_; }
    TBackupFormat Format() const { return format_; }
    int64_t FileSize() const { return fileSize_; }
    // The dumped database's default character set and collation, where the file keeps
    // them outside the dump (a container's settings entry); empty otherwise.
    virtual std::string DatabaseCharset() const { return {}; }
    virtual std::string DatabaseCollation() const { return {}; }

protected:
    explicit TBackupFileReader(TBackupFormat format) : format_(format) {}
    virtual int ReadLayer(void* buffer, int length) = 0;

    TBackupFormat format_;
    std::string error_;
    int64_t fileSize_ = 0;
    bool zeroPadded_ = false;

private:
    int ReadUnpadded(char* buffer, int length);

    // Padding rule: zeros at the end of what was read are held back and handed on only
    // when data follows them.
    std::unique_ptr<char[]> stash_;
    int stashFill_ = 0;
    int stashPos_ = 0;
    int64_t heldZeros_ = 0;     // may still be padding
    int64_t zerosToGive_ = 0;   // known to be data
};
