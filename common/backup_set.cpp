/*
 * Reads and writes the backup container: a tar archive whose settings entry records compression,
 * cipher mode, key length, a password hash and an optional database charset and collation, next to
 * the dump entry. Writing runs CreateBackup, BeginData, WriteData calls and then EndData. Bytes
 * pass from the optional gzip layer into the cipher stream, whose callbacks write into the tar
 * writer. Reading runs OpenBackup, which lists the entries and loads the settings, then OpenData,
 * ReadData calls and CloseData, pulling bytes back through the same layers from the tar reader.
 * writeFailed_ and errorText_ keep the first write failure, and later write calls fail with it.
 */
#include "backup_set.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "config_stream.h"
#include "crypto.h"
#include "encrypt_stream.h"
#include "gzip_stream.h"
#include "helpers.h"
#include "tar_archive.h"

namespace {

// Compared with each entry's lower-cased name, so it must stay lower case.
constexpr const char* kSettingsName = "backup.conf";
// A settings entry holds five short records; anything near this size is damage.
constexpr int64_t kMaxSettingsSize = 1 << 20;

std::string Lower(std::string s)
{
    // Each byte is cast to unsigned char before tolower, which needs a non-negative value; this
    // lets "BACKUP.CONF" match kSettingsName.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string FileNamePart(const std::string& path)
{
    // Cuts at the last slash or backslash: "dir\sub/x.sql" gives "x.sql", and a name with neither
    // comes back whole.
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LastErrorText()
{
    // A failure that left errno at 0 is reported as EIO, so the text is that of an I/O error
    // rather than of no error.
    if (errno == 0)
        errno = EIO;
    uint32_t code = 0;
    return GetLastErrorText(code);
}

}  // namespace

std::string GetPasswordHash(const std::string& password)
{
    // The password ends at a zero byte, as the cipher key does.
    return MD5HexDigest(std::string(password.c_str()));
}

TBackupSet::TBackupSet() = default;

TBackupSet::~TBackupSet()
{
    Clear();
}

void TBackupSet::ResetSettings()
{
    // Same values as the member initialisers; OpenBackup calls this so that settings of a
    // previously opened file do not carry over to one without a settings entry.
    compress_ = false;
    level_ = 6;
    password_.clear();
    encryptMode_ = 0;
    keyLen_ = 0;
    dbCharset_.clear();
    dbCollation_.clear();
}

// ---- writing ----

bool TBackupSet::CreateBackup(const std::string& fileName, bool compress, int32_t level,
                              const std::string& password, int32_t encryptMode, int32_t keyLen,
                              bool exclusive)
{
    // Any earlier reader, writer and data layers are discarded, and the failure state is reset, so
    // this archive starts clean.
    Clear();
    writeFailed_ = false;
    errorText_.clear();
    writer_ = std::make_unique<TMyTarWriter>(fileName, exclusive ? (fmCreate | fmExclusive) : fmCreate);

    TConfigStream conf;
    conf.WriteInteger("Compress", compress ? 1 : 0);
    conf.WriteInteger("Compresslevel", level);
    conf.WriteInteger("EncryptMode", encryptMode);
    conf.WriteInteger("KeyLen", keyLen);
    // Only the MD5 hash goes into the file; the plain password is kept in password_ below as the
    // cipher key.
    conf.WriteString("Password", GetPasswordHash(password));
    // Extra records: readers look settings up by name and pass over what they do not know.
    if (!dbCharset_.empty())
        conf.WriteString("DbCharset", dbCharset_);
    if (!dbCollation_.empty())
        conf.WriteString("DbCollation", dbCollation_);
    // Rewinds the stream just filled so that AddStream takes it from its first byte.
    conf.Seek(0, TSeekOrigin::soBeginning);
    // errno is cleared before each I/O call so that LastErrorText reports only a failure of that
    // call.
    errno = 0;
    if (!writer_->AddStream(conf, kSettingsName, Now())) {
        writeFailed_ = true;
        errorText_ = LastErrorText();
        return false;
    }
    // Settings are kept only once their entry is written; after a failure writeFailed_ makes
    // BeginData refuse.
    compress_ = compress;
    level_ = level;
    password_ = password;
    encryptMode_ = encryptMode;
    keyLen_ = keyLen;
    return true;
}

bool TBackupSet::BeginData(const std::string& entryName, TDateTime dateTime)
{
    // Refused without a writer, after any write failure, and while an entry is already open
    // (cipher_ set).
    if (!writer_ || writeFailed_ || cipher_)
        return false;
    std::string name = FileNamePart(entryName);
    errno = 0;
    if (!writer_->BeginEntry(name, dateTime)) {
        writeFailed_ = true;
        errorText_ = LastErrorText();
        return false;
    }
    // The cipher writes its output through OnWrite straight into the tar entry and ends the entry
    // through OnFinish. The lambdas hold a raw writer pointer; Clear frees cipher_ before it
    // releases writer_.
    cipher_ = std::make_unique<TEncryptStream>(encryptMode_, password_, keyLen_);
    TMyTarWriter* writer = writer_.get();
    cipher_->OnWrite = [writer](const void* p, int64_t n) { return writer->WriteRaw(p, n); };
    cipher_->OnFinish = [writer] { return writer->EndEntry(); };
    if (compress_) {
        // With compression, gzip output is fed into the cipher, so data is compressed before it is
        // enciphered; the entry name is passed on as the gzip name.
        gz_ = GzOpenStream(cipher_.get(), name, "wb");
        if (!gz_) {
            writeFailed_ = true;
            errorText_ = "The gzip layer could not be started";
            return false;
        }
    }
    return true;
}

void TBackupSet::FailWrite(const std::string& text)
{
    writeFailed_ = true;
    errorText_ = text;
    throw EBackupWriteError(text);
}

int TBackupSet::WriteData(const void* buffer, int length)
{
    // A failure is sticky: once writeFailed_ is set, each later call throws, with kBackupDamaged
    // when no text was recorded.
    if (writeFailed_)
        FailWrite(errorText_.empty() ? std::string(kBackupDamaged) : errorText_);
    if (!cipher_)
        FailWrite("No backup data entry is open");
    if (length <= 0)
        return 0;
    if (compress_) {
        int n = GzWrite(gz_, buffer, static_cast<unsigned>(length));
        // Any short count is a failure; a GzError code of -1 gets the no-space hint appended to
        // the gzip text.
        if (n < length) {
            int code = 0;
            std::string text = GzError(gz_, code);
            if (code == -1)
                text += std::string(". ") + kBackupNoSpace;
            FailWrite(text);
        }
        // Only reached when n equals length, since a short count has already thrown.
        return n;
    }
    errno = 0;
    int64_t n = cipher_->Write(buffer, length);
    if (n < length)
        FailWrite(LastErrorText());
    return static_cast<int>(n);
}

bool TBackupSet::EndData()
{
    if (!writer_)
        return false;
    // ok starts false after an earlier failure or when BeginData never ran; each step below
    // records errorText_ only while ok still holds, so the first failure's text is the one kept.
    bool ok = !writeFailed_ && cipher_;
    errno = 0;
    // gzip is closed first, so its remaining output and trailer reach the cipher before the cipher
    // itself closes.
    if (gz_) {
        int r = GzClose(gz_);
        gz_ = nullptr;
        if (r != 0 && ok) {
            ok = false;
            errorText_ = r == -1 ? LastErrorText() : GzStatusText(r);
        }
    }
    if (cipher_) {
        if (!ok) {
            // Nothing more reaches a broken entry.
            cipher_->OnWrite = nullptr;
            cipher_->OnFinish = nullptr;
        }
        if (!cipher_->Close() && ok) {
            ok = false;
            errorText_ = LastErrorText();
        }
        cipher_.reset();
    }
    if (ok) {
        // Only a fully successful entry gets Close(true); every failure path below closes with
        // false.
        if (!writer_->Close(true)) {
            ok = false;
            errorText_ = LastErrorText();
        }
    } else {
        // The header tells readers how far the data goes; without the end record behind
        // it the archive reads as cut short, never as complete.
        if (writer_->EntryOpen())
            writer_->PatchHeader();
        writer_->Close(false);
    }
    // Marks the set failed, so later write calls are refused.
    if (!ok)
        writeFailed_ = true;
    return ok;
}

// ---- reading ----

bool TBackupSet::OpenBackup(const std::string& fileName, const std::string& candidates,
                            std::string& message)
{
    // With the defaults reset, a file that has no settings entry still opens and returns true,
    // with no compression and no cipher.
    Clear();
    ResetSettings();
    reader_ = std::make_unique<TMyTarArchive>(fileName, fmOpenRead | fmShareDenyWrite);
    // Every failure closes the archive and empties the entry list, and message gets the reason.
    auto fail = [&](const char* text) {
        message = text;
        reader_.reset();
        entries_.clear();
        return false;
    };
    try {
        TTarDirRec rec;
        while (reader_->FindNext(rec)) {
            // Names are compared lower-cased; every other entry is listed with its archive size
            // and time, including entries that come after the settings entry.
            if (Lower(rec.Name) != kSettingsName) {
                entries_.push_back({rec.Name, rec.Size, rec.DateTime});
                continue;
            }
            // Checked before reading, so a damaged size field cannot make ReadFile load a huge
            // entry into memory.
            if (rec.Size > kMaxSettingsSize)
                return fail(kBackupDamaged);
            TConfigStream conf;
            reader_->ReadFile(conf);
            if (conf.Size() == 0)
                return fail(kBackupHeaderMissing);
            // Missing records take the defaults given here; Compress counts only when it is
            // exactly 1.
            compress_ = conf.ReadInteger("Compress", 0) == 1;
            level_ = conf.ReadInteger("Compresslevel", 6);
            encryptMode_ = conf.ReadInteger("EncryptMode", 0);
            keyLen_ = conf.ReadInteger("KeyLen", 0);
            dbCharset_ = conf.ReadString("DbCharset", "");
            dbCollation_ = conf.ReadString("DbCollation", "");
            std::string check = conf.ReadString("Password", "");
            password_.clear();
            // Without a cipher the stored hash is not checked and password_ stays empty.
            if (encryptMode_ == 0)
                continue;
            bool found = false;
            // Candidates are tried in order and the first whose hash matches wins: with "old\nnew"
            // and a file made with "new", "old" fails its check and "new" becomes the key.
            for (const std::string& candidate : SplitLines(candidates))
                if (GetPasswordHash(candidate) == check) {
                    password_ = candidate;
                    found = true;
                    break;
                }
            if (!found)
                return fail(kBackupIncorrectPassword);
        }
    } catch (const EStreamError&) {
        // A stream error while scanning or reading the settings reports the file as damaged.
        return fail(kBackupDamaged);
    }
    return true;
}

bool TBackupSet::OpenData()
{
    // Earlier layers are dropped first, so OpenData can be called again to read the dump from its
    // start.
    DropDataLayers();
    if (!reader_)
        return false;
    TTarDirRec rec;
    bool found = false;
    try {
        // Rewinds to the first entry; the dump is the first entry not named backup.conf, in any
        // letter case.
        reader_->Reset();
        while (!found && reader_->FindNext(rec))
            found = Lower(rec.Name) != kSettingsName;
    } catch (const EStreamError&) {
        errorText_ = kBackupDamaged;
        return false;
    }
    if (!found) {
        errorText_ = kBackupNoData;
        return false;
    }
    reader_->PrepareRead();
    cipher_ = std::make_unique<TEncryptStream>(encryptMode_, password_, keyLen_);
    TMyTarArchive* reader = reader_.get();
    // The cipher pulls the entry's raw bytes through OnRead; at the end OnFinish skips the tar
    // padding after the data.
    cipher_->OnRead = [reader](void* p, int64_t n) { return reader->ReadRaw(p, n); };
    cipher_->OnFinish = [reader] {
        reader->SkipPadding();
        return true;
    };
    if (compress_) {
        gz_ = GzOpenStream(cipher_.get(), rec.Name, "rb");
        if (!gz_) {
            errorText_ = "The gzip layer could not be started";
            cipher_.reset();
            return false;
        }
        // The settings say gzip: data that is not gzip was damaged (or the cipher's key is
        // wrong), and must not be handed on as the dump.
        int code = 0;
        // Only the status code is used here; the text is dropped.
        GzError(gz_, code);
        if (GzDirect(gz_) || code != 0) {
            errorText_ = kBackupDamaged;
            DropDataLayers();
            return false;
        }
    }
    dataOpen_ = true;
    return true;
}

int TBackupSet::ReadData(void* buffer, int length)
{
    // dataOpen_ is set only by a successful OpenData, so this also covers calls after CloseData or
    // after a failed OpenData.
    if (!dataOpen_)
        return -1;
    if (length <= 0)
        return 0;
    int n;
    if (compress_) {
        n = GzRead(gz_, buffer, static_cast<unsigned>(length));
        if (n < 0) {
            int code = 0;
            // A cipher failure underneath is reported as damage rather than with the gzip layer's
            // own text.
            errorText_ = cipher_->Failed() ? std::string(kBackupDamaged) : GzError(gz_, code);
        }
    } else {
        n = static_cast<int>(cipher_->Read(buffer, length));
        if (n < 0)
            errorText_ = kBackupDamaged;
    }
    return n;
}

void TBackupSet::CloseData()
{
    DropDataLayers();
}

// Frees the layers of the data entry; a writer's are cut off first, so that nothing
// more reaches the file.
void TBackupSet::DropDataLayers()
{
    if (cipher_ && writer_) {
        cipher_->OnWrite = nullptr;
        cipher_->OnFinish = nullptr;
    }
    if (gz_) {
        // A writer's data is thrown away here: its threads stop at once.
        if (writer_)
            GzAbandon(gz_);
        else
            GzClose(gz_);
        gz_ = nullptr;
    }
    // cipher_ is freed only after the gzip layer that was opened on it.
    cipher_.reset();
    dataOpen_ = false;
}

void TBackupSet::Clear()
{
    entries_.clear();
    DropDataLayers();
    // A data entry left open gets no end record: readers take the file as cut short.
    if (writer_ && writer_->EntryOpen())
        writer_->Close(false);
    // The writer goes only after the layers whose callbacks point at it.
    writer_.reset();
    reader_.reset();
}
