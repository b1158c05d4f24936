/*
 * Reads and writes backup files in three formats: a plain SQL dump, a gzip dump and a container
 * kept by TBackupSet. TBackupFileWriter::Create picks a layer class and writes under an unfinished
 * name in the final name's folder. For a dump that is not XML and has a known character set, it
 * first writes the head line. Write, Finish and Commit then follow in that order, and Abandon or
 * the destructor removes the unfinished file when Commit was not reached. TBackupFileReader::Open
 * picks a reader; its Read drops the zero padding of enciphered uncompressed containers, and
 * CheckWhole reads everything to test it.
 */
#include "backup_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "backup_set.h"
#include "gzip_stream.h"
#include "helpers.h"
#include "streams.h"

namespace {

constexpr const char* kUnfinishedPrefix = ".vandrel-";
constexpr const char* kUnfinishedSuffix = ".part";
// With tag "job7" an unfinished name is at most 9 + 4 + 1 + 200 + 5 = 219 characters long,
// whatever the final name's length.
constexpr size_t kMaxUnfinishedBase = 200;
// The whole-file check reads in larger pieces than the copy: nothing waits on them.
constexpr int kCheckChunk = 1 << 18;

std::string FileNamePart(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The trailing slash is kept, so the unfinished name can be joined straight on: "/b/x.sql" gives
// "/b/" and "x.sql". A name without a slash gives an empty folder, so it stays relative.
std::string FolderPart(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The text of errno now (EIO when a layer failed without setting it).
std::string ErrnoText()
{
    if (errno == 0)
        errno = EIO;
    uint32_t code = 0;
    return GetLastErrorText(code);
}

// A container uses the same words for creating and saving; raw and gzip dumps tell the two apart.
std::string CreateErrorLine(TBackupFormat format, const std::string& why)
{
    return format == TBackupFormat::Container ? "Failed to write backup : " + why
                                              : "Failed to create the raw backup: " + why;
}

std::string SaveErrorLine(TBackupFormat format, const std::string& why)
{
    return format == TBackupFormat::Container ? "Failed to write backup : " + why
                                              : "Failed to save the backup data: " + why;
}

bool EndsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

constexpr const char kCharsetLineStart[] = "-- Vandrel database: default character set ";
constexpr const char kCharsetLineCollate[] = " collate ";
constexpr size_t kMaxNameLength = 64;

// A character-set or collation name: what a statement may carry unquoted.
bool PlainName(const std::string& s)
{
    // The empty name is refused here, so an empty charset and collation never make a head line. A
    // 65-character name is refused as well.
    if (s.empty() || s.size() > kMaxNameLength)
        return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// The plain name at text[pos...]; its end in `pos`.
std::string TakeName(const char* text, size_t size, size_t& pos)
{
    size_t end = pos;
    // The loop stops at the first character outside the plain set, or after 65 characters. An
    // overlong name is thus taken one character too long, and the PlainName check that follows
    // refuses it instead of reading on.
    while (end < size && end - pos <= kMaxNameLength &&
           ((text[end] >= 'a' && text[end] <= 'z') || (text[end] >= 'A' && text[end] <= 'Z') ||
            (text[end] >= '0' && text[end] <= '9') || text[end] == '_'))
        ++end;
    std::string name(text + pos, end - pos);
    pos = end;
    return name;
}

}  // namespace

std::string DumpCharsetLine(const std::string& charset, const std::string& collation)
{
    // A collation alone names its character set: the line keeps it with an empty set.
    const bool setOk = charset.empty() ? PlainName(collation) : PlainName(charset);
    if (!setOk || (!collation.empty() && !PlainName(collation)))
        return "";
    std::string line = kCharsetLineStart + charset;
    if (!collation.empty())
        line += kCharsetLineCollate + collation;
    return line + "\n";
}

bool ReadDumpCharsetLine(const char* text, size_t size, std::string& charset, std::string& collation)
{
    charset.clear();
    collation.clear();
    const size_t startLength = sizeof kCharsetLineStart - 1;
    const size_t collateLength = sizeof kCharsetLineCollate - 1;
    // Only a line at the very start of the text counts. The caller must hand in enough bytes to
    // reach its newline, or the line is refused.
    if (size < startLength || std::memcmp(text, kCharsetLineStart, startLength) != 0)
        return false;
    size_t pos = startLength;
    std::string set = TakeName(text, size, pos);
    std::string collate;
    // The " collate " part is optional. Once present, it must be followed by a plain name, so "...
    // collate \n" fails.
    if (size - pos >= collateLength && std::memcmp(text + pos, kCharsetLineCollate, collateLength) == 0) {
        pos += collateLength;
        collate = TakeName(text, size, pos);
        if (!PlainName(collate))
            return false;
    }
    // A CRLF line end is taken like a bare LF.
    if (pos < size && text[pos] == '\r')
        ++pos;
    // Whatever follows the names must be the newline. "utf8mb4;\n" and a buffer that ends before
    // '\n' both fail. An empty set is allowed only when a collation names it.
    if (!(set.empty() ? !collate.empty() : PlainName(set)) || pos >= size || text[pos] != '\n')
        return false;
    charset = std::move(set);
    collation = std::move(collate);
    return true;
}

TBackupFormat BackupFormatOf(int code)
{
    switch (code) {
    case 1: return TBackupFormat::Raw;
    case 2: return TBackupFormat::Gzip;
    default: return TBackupFormat::Container;
    }
}

const char* BackupFileExtension(TBackupFormat format, bool xml)
{
    switch (format) {
    case TBackupFormat::Raw: return xml ? ".xml" : ".sql";
    case TBackupFormat::Gzip: return xml ? ".xml.gz" : ".sql.gz";
    default: return xml ? ".xml.bak" : ".bak";
    }
}

// Only the last extension is swapped, and a dot inside a folder name is not taken for one:
// "d.v2/a" gives "d.v2/a.bak", and "a.dat" gives "a.bak".
std::string BackupFileName(const std::string& ruleName, TBackupFormat format, bool xml)
{
    const char* ext = BackupFileExtension(format, xml);
    size_t slash = ruleName.rfind('/');
    size_t dot = ruleName.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return ruleName + ext;
    return ruleName.substr(0, dot) + ext;
}

std::string UnfinishedBackupName(const std::string& fileName, const std::string& tag)
{
    // A long final name is cut, so that the unfinished one stays within the system's limit
    // for a name; the files of a job are written one after the other.
    std::string base = FileNamePart(fileName).substr(0, kMaxUnfinishedBase);
    // "/b/x.sql" with tag "job7" becomes "/b/.vandrel-job7-x.sql.part".
    return FolderPart(fileName) + kUnfinishedPrefix + tag + "-" + base + kUnfinishedSuffix;
}

std::vector<std::string> RemoveUnfinishedBackups(const std::string& folder, const std::string& tag)
{
    std::vector<std::string> removed;
    // Without a folder or tag nothing is looked at.
    if (folder.empty() || tag.empty())
        return removed;
    std::string dirName = folder.back() == '/' ? folder : folder + "/";
    DIR* dir = opendir(dirName.c_str());
    if (!dir)
        return removed;
    const std::string prefix = std::string(kUnfinishedPrefix) + tag + "-";
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0 || !EndsWith(name, kUnfinishedSuffix))
            continue;
        std::string path = dirName + name;
        struct stat st;
        // lstat does not follow links, so only a regular file of that name is removed. A link or
        // folder that matches stays, and what a link points to is never touched.
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(path.c_str()) == 0)
            removed.push_back(path);
    }
    closedir(dir);
    return removed;
}

// ---- writers ----

namespace {

class TRawWriter : public TBackupFileWriter {
public:
    TRawWriter(const std::string& fileName, const std::string& tempName, TBackupFormat format,
               std::unique_ptr<TFileStream> file)
        : TBackupFileWriter(fileName, tempName, format), file_(std::move(file))
    {
    }

protected:
    // A short write counts as a failure. errno is cleared first, so ErrnoText reports EIO when the
    // stream set nothing.
    bool WriteLayer(const void* data, uint32_t length) override
    {
        errno = 0;
        if (file_->Write(data, length) == static_cast<int64_t>(length))
            return true;
        // SetSaveError keeps only the first failure, so a later failing Close cannot hide the
        // write's reason.
        SetSaveError(ErrnoText());
        return false;
    }
    bool CloseLayer() override
    {
        errno = 0;
        if (file_->Close())
            return true;
        SetSaveError(ErrnoText());
        return false;
    }
    void DropLayer() override { file_->Close(); }

    std::unique_ptr<TFileStream> file_;
};

class TGzWriter : public TRawWriter {
public:
    TGzWriter(const std::string& fileName, const std::string& tempName, std::unique_ptr<TFileStream> file,
              TGzStream* gz)
        : TRawWriter(fileName, tempName, TBackupFormat::Gzip, std::move(file)), gz_(gz)
    {
    }
    // The gzip stream is dropped in this body, while file_ in the base class still exists; the
    // base's members and destructor run after it. After a successful CloseLayer gz_ is null and
    // only the file is closed again.
    ~TGzWriter() override { TGzWriter::DropLayer(); }

protected:
    bool WriteLayer(const void* data, uint32_t length) override
    {
        if (GzWrite(gz_, data, length) == static_cast<int>(length))
            return true;
        int code = 0;
        std::string text = GzError(gz_, code);
        // GzError's code -1 gets the no-space hint added to its text.
        if (code == -1)
            text += std::string(". ") + kBackupNoSpace;
        SetSaveError(text);
        return false;
    }
    bool CloseLayer() override
    {
        // The rest of the deflate data and the trailer go in now.
        errno = 0;
        int rc = GzClose(gz_);
        // Nulled at once, so a later DropLayer from Abandon or the destructor does not abandon the
        // closed stream.
        gz_ = nullptr;
        if (rc != 0) {
            SetSaveError(rc == -1 ? ErrnoText() + ". " + kBackupNoSpace : Format("zlib error %d", rc) + ": " + GzStatusText(rc));
            // The file is closed here because the base CloseLayer, which would close it, is not
            // reached on this path.
            file_->Close();
            return false;
        }
        return TRawWriter::CloseLayer();
    }
    void DropLayer() override
    {
        // What was written is thrown away: the threads stop now, nothing more is deflated.
        if (gz_)
            GzAbandon(gz_);
        gz_ = nullptr;
        TRawWriter::DropLayer();
    }

private:
    TGzStream* gz_;
};

class TContainerWriter : public TBackupFileWriter {
public:
    TContainerWriter(const std::string& fileName, const std::string& tempName)
        : TBackupFileWriter(fileName, tempName, TBackupFormat::Container)
    {
    }
    TBackupSet set;

protected:
    // TBackupSet reports write failures as exceptions; they become the save error instead of
    // leaving the writer.
    bool WriteLayer(const void* data, uint32_t length) override
    {
        try {
            set.WriteData(data, static_cast<int>(length));
            return true;
        } catch (const std::exception& e) {
            SetSaveError(e.what());
            return false;
        }
    }
    bool CloseLayer() override
    {
        if (set.EndData())
            return true;
        SetSaveError(set.ErrorText());
        return false;
    }
    void DropLayer() override { set.Clear(); }
};

}  // namespace

TBackupFileWriter::TBackupFileWriter(const std::string& fileName, const std::string& tempName, TBackupFormat format)
    : fileName_(fileName), tempName_(tempName), format_(format)
{
}

// The derived destructors have run by now. Only Commit and Abandon set done_, so any other end
// removes the unfinished file.
TBackupFileWriter::~TBackupFileWriter()
{
    if (!done_)
        unlink(tempName_.c_str());
}

// The first failure wins: later calls keep the reason and report line already set.
void TBackupFileWriter::SetSaveError(const std::string& why)
{
    if (failed_)
        return;
    failed_ = true;
    reason_ = why;
    error_ = SaveErrorLine(format_, why);
}

// Unlike SetSaveError, this one always overwrites the reason and report line.
void TBackupFileWriter::SetCreateError(const std::string& why)
{
    failed_ = true;
    reason_ = why;
    error_ = CreateErrorLine(format_, why);
}

std::unique_ptr<TBackupFileWriter> TBackupFileWriter::Create(const std::string& fileName,
                                                             const TBackupWriteOptions& options, std::string& error,
                                                             std::string* why)
{
    std::string reason;
    std::unique_ptr<TBackupFileWriter> w = CreateWriter(fileName, options, error, reason);
    // why is filled only on failure, so a caller's earlier value survives a success.
    if (!w && why)
        *why = reason;
    return w;
}

std::unique_ptr<TBackupFileWriter> TBackupFileWriter::CreateWriter(const std::string& fileName,
                                                                   const TBackupWriteOptions& options,
                                                                   std::string& error, std::string& why)
{
    // Without a tag the unfinished name uses "w".
    const std::string temp = UnfinishedBackupName(fileName, options.tag.empty() ? "w" : options.tag);
    // The writer's destructor then removes the unfinished file, since done_ is still false when
    // fail returns nullptr.
    auto fail = [&](TBackupFileWriter& w, const std::string& reason) {
        w.SetCreateError(reason);
        why = reason;
        error = w.ErrorText();
        w.DropLayer();
        return nullptr;
    };
    // What the final name cannot become is refused before any data is written.
    struct stat st;
    if (stat(fileName.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // errno is set by hand so ErrnoText gives the system's text for a folder in the way.
        // Nothing has been created yet, so there is nothing to remove.
        errno = EISDIR;
        why = ErrnoText();
        error = CreateErrorLine(options.format, why);
        return nullptr;
    }
    // The unfinished name is predictable: a leftover of a stopped run (or anything planted
    // there) is removed, a link itself and never what it points to, and the file is then
    // made new, so the data cannot be written through a link.
    if (lstat(temp.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        unlink(temp.c_str());
    if (options.format == TBackupFormat::Container) {
        auto w = std::make_unique<TContainerWriter>(fileName, temp);
        try {
            // errno is cleared so that an EFOpenError is reported with the open's own error, or
            // EIO when it set none.
            errno = 0;
            w->set.SetDatabaseCharset(options.dbCharset, options.dbCollation);
            if (!w->set.CreateBackup(temp, options.compress, options.level, options.password, options.encryptMode,
                                     options.keyLen, true) ||
                !w->set.BeginData(FileNamePart(fileName), options.dateTime))
                return fail(*w, w->set.ErrorText());
        } catch (const EFOpenError&) {
            return fail(*w, ErrnoText());
        } catch (const std::exception& e) {
            return fail(*w, e.what());
        }
        return w;
    }
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(temp, fmCreate | fmExclusive);
    } catch (const std::exception&) {
        why = ErrnoText();
        error = CreateErrorLine(options.format, why);
        return nullptr;
    }
    // A cleaner leaves a locked file alone (without locks here, the name still says whose it is).
    if (options.lockUnfinished)
        flock(file->Handle(), LOCK_EX | LOCK_NB);
    std::unique_ptr<TBackupFileWriter> w;
    if (options.format == TBackupFormat::Raw) {
        w = std::make_unique<TRawWriter>(fileName, temp, TBackupFormat::Raw, std::move(file));
    } else {
        TGzStream* gz = GzOpenStream(file.get(), FileNamePart(fileName), "wb");
        if (!gz) {
            // A plain raw writer owns the file only for this failure path: fail drops the layer,
            // and its destructor removes the unfinished file.
            TRawWriter raw(fileName, temp, TBackupFormat::Gzip, std::move(file));
            return fail(raw, "the gzip layer could not be started");
        }
        w = std::make_unique<TGzWriter>(fileName, temp, std::move(file), gz);
    }
    // The database's defaults go first, so that a restore finds them before any data.
    const std::string head = options.xml ? std::string() : DumpCharsetLine(options.dbCharset, options.dbCollation);
    if (!head.empty() && !w->Write(head.data(), static_cast<uint32_t>(head.size()))) {
        // A copy is taken because fail rewrites the writer's reason and report line. A head that
        // cannot be written is then reported as a create error, not a save error.
        const std::string reason = w->Reason();
        return fail(*w, reason);
    }
    return w;
}

bool TBackupFileWriter::Write(const void* data, uint32_t length)
{
    // After a failure, Finish or Commit, every write is refused.
    if (failed_ || done_ || finished_)
        return false;
    // An empty write succeeds without reaching the layer.
    if (length == 0)
        return true;
    return WriteLayer(data, length);
}

bool TBackupFileWriter::Finish()
{
    // A repeated call reports the first outcome without closing again.
    if (finished_ || done_)
        return !failed_;
    if (failed_)
        return false;
    // finished_ is set before closing. A failed close is thus not retried, and Abandon will not
    // drop layers that CloseLayer has already ended.
    finished_ = true;
    if (!CloseLayer()) {
        failed_ = true;
        return false;
    }
    return true;
}

bool TBackupFileWriter::Commit(bool replace)
{
    if (done_)
        return !failed_;
    // A failed Finish removes the unfinished file at once, and the final name is left as it was.
    if (!Finish()) {
        Abandon();
        return false;
    }
    // replace uses rename, which swaps the name in one step. Otherwise RenameNoReplace fails when
    // the final name is taken.
    if ((replace ? rename(tempName_.c_str(), fileName_.c_str()) : RenameNoReplace(tempName_, fileName_)) != 0) {
        std::string why = ErrnoText();
        failed_ = false;
        SetCreateError(why);
        // The rename failed, so the unfinished file is removed and its data is lost. The report
        // line becomes a create error with the rename's reason.
        Abandon();
        return false;
    }
    done_ = true;
    return true;
}

void TBackupFileWriter::Abandon()
{
    if (done_)
        return;
    // Layers that Finish already closed are not dropped a second time.
    if (!finished_)
        DropLayer();
    unlink(tempName_.c_str());
    // done_ stops the destructor from unlinking again. failed_ makes a later Commit return false.
    done_ = true;
    failed_ = true;
}

// ---- readers ----

namespace {

class TRawReader : public TBackupFileReader {
public:
    TRawReader(const std::string& fileName, TBackupFormat format)
        : TBackupFileReader(format), file_(fileName, fmOpenRead | fmShareDenyWrite)
    {
        // A raw or gzip reader's size is the size of the file on disk, so gzip progress is counted
        // in compressed bytes.
        fileSize_ = file_.Size();
    }

protected:
    int ReadLayer(void* buffer, int length) override
    {
        int64_t n = file_.Read(buffer, length);
        if (n < 0)
            error_ = ErrnoText();
        return static_cast<int>(n);
    }

    TFileStream file_;
};

class TGzReader : public TRawReader {
public:
    // The base constructs file_ first, so the gzip stream can be laid over it here. A failure
    // becomes an exception, which Open reports as the error text.
    TGzReader(const std::string& fileName) : TRawReader(fileName, TBackupFormat::Gzip)
    {
        gz_ = GzOpenStream(&file_, FileNamePart(fileName), "rb");
        if (!gz_)
            throw std::runtime_error("the gzip layer could not be started");
    }
    ~TGzReader() override { GzClose(gz_); }

protected:
    int ReadLayer(void* buffer, int length) override
    {
        int n = GzRead(gz_, buffer, static_cast<unsigned>(length));
        if (n < 0) {
            int code = 0;
            error_ = GzError(gz_, code);
            // A failing read with no gzip text still gets a report line.
            if (error_.empty())
                error_ = kBackupDamaged;
        }
        return n;
    }

private:
    TGzStream* gz_ = nullptr;
};

class TContainerReader : public TBackupFileReader {
public:
    TContainerReader() : TBackupFileReader(TBackupFormat::Container) {}
    ~TContainerReader() override { set.CloseData(); }

    bool Open(const std::string& fileName, const std::string& passwords, std::string& message)
    {
        if (!set.OpenBackup(fileName, passwords, message))
            return false;
        if (!set.OpenData()) {
            message = set.ErrorText();
            return false;
        }
        // The size is the whole container file, not its data entry.
        fileSize_ = static_cast<int64_t>(GetFileSize64(fileName));
        zeroPadded_ = !set.IsCompressed() && set.EncryptMode() != 0;
        return true;
    }
    std::string DatabaseCharset() const override { return set.DatabaseCharset(); }
    std::string DatabaseCollation() const override { return set.DatabaseCollation(); }
    TBackupSet set;

protected:
    int ReadLayer(void* buffer, int length) override
    {
        int n = set.ReadData(buffer, length);
        if (n < 0)
            error_ = set.ErrorText();
        return n;
    }
};

}  // namespace

std::unique_ptr<TBackupFileReader> TBackupFileReader::Open(const std::string& fileName, TBackupFormat format,
                                                           const std::string& passwords, std::string& error)
{
    try {
        // errno is cleared so that an EFOpenError from a missing or locked file carries the open's
        // own reason.
        errno = 0;
        switch (format) {
        case TBackupFormat::Raw: return std::make_unique<TRawReader>(fileName, TBackupFormat::Raw);
        case TBackupFormat::Gzip: return std::make_unique<TGzReader>(fileName);
        default: {
            auto reader = std::make_unique<TContainerReader>();
            // A container that fails to open (header, password, damage) has already put its
            // message into error.
            if (!reader->Open(fileName, passwords, error))
                return nullptr;
            return reader;
        }
        }
    } catch (const EFOpenError&) {
        error = ErrnoText();
    } catch (const std::exception& e) {
        error = e.what();
    }
    return nullptr;
}

int TBackupFileReader::Read(void* buffer, int length)
{
    if (!zeroPadded_)
        return ReadLayer(buffer, length);
    return ReadUnpadded(static_cast<char*>(buffer), length);
}

int TBackupFileReader::ReadUnpadded(char* out, int length)
{
    if (length <= 0)
        return 0;
    constexpr int kStash = 65536;
    if (!stash_)
        stash_ = std::make_unique<char[]>(kStash);
    for (;;) {
        if (zerosToGive_ > 0) {
            // Zeros that turned out to be data are handed over before the stash that followed
            // them, so the bytes stay in order.
            int n = static_cast<int>(std::min<int64_t>(zerosToGive_, length));
            std::memset(out, 0, static_cast<size_t>(n));
            zerosToGive_ -= n;
            return n;
        }
        if (stashPos_ < stashFill_) {
            int n = std::min(stashFill_ - stashPos_, length);
            std::memcpy(out, stash_.get() + stashPos_, static_cast<size_t>(n));
            stashPos_ += n;
            return n;
        }
        int n = ReadLayer(stash_.get(), kStash);
        if (n <= 0)
            return n;  // zeros still held at the end were the padding
        // Trailing zeros of the block are held back. "AB\0\0" keeps "AB" and holds 2. If the next
        // block is "C", the 2 zeros become data, and the output is "AB", then two zeros, then "C".
        int keep = n;
        while (keep > 0 && stash_[keep - 1] == 0)
            --keep;
        // A block of only zeros is added to the held count, and the loop reads on to learn whether
        // data follows.
        if (keep == 0) {
            heldZeros_ += n;
            continue;
        }
        zerosToGive_ = heldZeros_;
        heldZeros_ = n - keep;
        stashPos_ = 0;
        stashFill_ = keep;
    }
}

bool TBackupFileReader::CheckWhole()
{
    // A raw dump is only asked for one byte. A read error returns false with the layer's error
    // already set.
    if (format_ == TBackupFormat::Raw) {
        char one;
        int n = Read(&one, 1);
        if (n == 0)
            error_ = kBackupNoData;
        return n > 0;
    }
    std::unique_ptr<char[]> buffer(new char[kCheckChunk]);
    int64_t total = 0;
    for (;;) {
        // Read drops container padding, so an enciphered container that holds only padding counts
        // as empty.
        int n = Read(buffer.get(), kCheckChunk);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        total += n;
    }
    if (total == 0) {
        error_ = kBackupNoData;
        return false;
    }
    return true;
}
