#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "date_time.h"

class TMyTarWriter;
class TMyTarArchive;
class TEncryptStream;
struct TGzStream;

// The system's own backup file: a tar archive holding the settings entry "backup.conf"
// and one data entry, the dump, gzip-compressed and enciphered as the settings say.

inline constexpr const char* kBackupHeaderMissing = "Backup file header is missing";
inline constexpr const char* kBackupIncorrectPassword = "Incorrect password";
inline constexpr const char* kBackupDamaged = "Backup file is damaged or truncated";
inline constexpr const char* kBackupNoData = "Backup file holds no data";
inline constexpr const char* kBackupNoSpace =
    "The file system refused the write: the target folder may not have enough space for the backup.";

// What WriteData raises when the data was not (all) taken.
class EBackupWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One entry of an opened container other than "backup.conf".
struct stru_backup_file_info {
    std::string name;
    int64_t size = 0;  // in the archive: after compression and ciphering
    TDateTime datetime = 0;
};

// The password check value: MD5 of the password's bytes, 32 lower-case hex digits.
std::string GetPasswordHash(const std::string& password);

class TBackupSet {
public:
    TBackupSet();
    ~TBackupSet();
    TBackupSet(const TBackupSet&) = delete;
    TBackupSet& operator=(const TBackupSet&) = delete;

    // ---- writing: CreateBackup, BeginData, WriteData..., EndData ----

    // Creates (or empties) the file and writes "backup.conf". A file that cannot be
    // created raises EFOpenError; false when the settings entry could not be written.
    // encryptMode: 0 none, 1 AES, 3 TEA; keyLen: 1 = AES-192, 2 = AES-256, else AES-128.
    // With exclusive the file must not exist yet (fmExclusive).
    bool CreateBackup(const std::string& fileName, bool compress, int32_t level,
                      const std::string& password, int32_t encryptMode, int32_t keyLen,
                      bool exclusive = false);
    // The dumped database's default character set and collation, kept in the settings
    // entry of the next CreateBackup (nothing when empty); read back by OpenBackup.
    void SetDatabaseCharset(const std::string& charset, const std::string& collation)
    {
        dbCharset_ = charset;
        dbCollation_ = collation;
    }
    const std::string& DatabaseCharset() const { return dbCharset_; }
    const std::string& DatabaseCollation() const { return dbCollation_; }
    // Starts the data entry, named with the file-name part of entryName.
    bool BeginData(const std::string& entryName, TDateTime dateTime);
    // Takes all `length` bytes or raises EBackupWriteError with the reason.
    int WriteData(const void* buffer, int length);
    // Ends the data (gzip trailer, last cipher chunk, tar padding, real size in the
    // header), ends the archive and closes the file. False when any of it failed: the
    // file then has no end record, and readers report it as damaged or truncated.
    bool EndData();

    // Frees everything. A data entry left without EndData keeps size 0 in its header and
    // the archive gets no end record.
    void Clear();

    // ---- reading: OpenBackup, OpenData, ReadData..., CloseData ----

    // candidates: passwords, one a line. False with message kBackupHeaderMissing,
    // kBackupIncorrectPassword or kBackupDamaged (the file is then closed). A file that
    // cannot be opened raises EFOpenError.
    bool OpenBackup(const std::string& fileName, const std::string& candidates, std::string& message);
    // Positions at the first data entry and sets up the layers; false when there is none.
    bool OpenData();
    // Bytes of the dump, 0 at the end, -1 when the data is damaged or cut short (ErrorText).
    int ReadData(void* buffer, int length);
    void CloseData();

    const std::vector<stru_backup_file_info>& Entries() const { return entries_; }
    bool IsCompressed() const { return compress_; }
    int32_t CompressLevel() const { return level_; }
    int32_t EncryptMode() const { return encryptMode_; }
    int32_t KeyLen() const { return keyLen_; }
    // The reason of the last failure of a write, OpenData or ReadData.
    const std::string& ErrorText() const { return errorText_; }

private:
    [[noreturn]] void FailWrite(const std::string& text);
    void DropDataLayers();
    void ResetSettings();

    std::vector<stru_backup_file_info> entries_;
    std::unique_ptr<TMyTarArchive> reader_;
    std::unique_ptr<TMyTarWriter> writer_;
    bool compress_ = false;
    int32_t level_ = 6;
    std::string password_;
    int32_t encryptMode_ = 0;
    int32_t keyLen_ = 0;
    std::string dbCharset_;
    std::string dbCollation_;
    std::unique_ptr<TEncryptStream> cipher_;
    TGzStream* gz_ = nullptr;

    bool writeFailed_ = false;
    bool dataOpen_ = false;
    std::string errorText_;
};
