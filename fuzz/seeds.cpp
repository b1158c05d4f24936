// Writes starting inputs for the fuzzers: containers in each storage form, a tar, gzip
// data and a settings entry, all made by the system's own writers, and SQL scripts.
#include <cstdio>
#include <string>

#include "backup_set.h"
#include "config_stream.h"
#include "date_time.h"
#include "gzip_stream.h"
#include "tar_archive.h"
#include "streams.h"

namespace {

// Writes the bytes to a newly created file at path.
void Save(const std::string& path, const std::string& bytes)
{
    TFileStream f(path, fmCreate);
    f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Reads a whole file into a string sized by the stream's Size.
std::string Load(const std::string& path)
{
    TFileStream f(path, fmOpenRead);
    std::string s(static_cast<size_t>(f.Size()), '\0');
    f.ReadBuffer(s.data(), static_cast<int64_t>(s.size()));
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
        return 2;
    }
    // Every seed goes into a subfolder of the given corpus folder: container, tar, gzip, settings
    // or script.
    const std::string root = std::string(argv[1]) + "/";
    std::string dump;
    // Forty INSERT lines with varying numbers make up the dump body that all writers below share.
    for (int i = 0; i < 40; ++i)
        dump += "INSERT INTO `t` VALUES (" + std::to_string(i * 7919) + ",'row');\n";

    // Each form is one container variant: whether to compress, plus the mode and key length passed
    // to CreateBackup; "pw" is the password only when the mode is not 0.
    const struct {
        const char* name;
        bool compress;
        int mode, keyLen;
    } forms[] = {{"plain", false, 0, 0}, {"gz", true, 0, 0},   {"aes", false, 1, 0},
                 {"gzaes", true, 1, 2},  {"tea", false, 3, 0}, {"gztea", true, 3, 0}};
    for (const auto& f : forms) {
        std::string path = root + "container/" + f.name + ".bak";
        TBackupSet set;
        set.CreateBackup(path, f.compress, 6, f.mode ? "pw" : "", f.mode, f.keyLen);
        set.BeginData("dump.sql", Now());
        set.WriteData(dump.data(), static_cast<int>(dump.size()));
        set.EndData();
        set.Clear();
        // The bytes of the compressed container are also saved as a seed for the tar reader.
        if (std::string(f.name) == "gz")
            Save(root + "tar/container.tar", Load(path));
    }
    {
        // One entry is added from a stream and the other is written raw between BeginEntry and
        // EndEntry, so both ways of writing an entry appear; the writer is closed at the end of
        // the block.
        TMyTarWriter tar(root + "tar/two.tar", fmCreate);
        TMemoryStream src;
        src.Write("abc", 3);
        src.Seek(0, TSeekOrigin::soBeginning);
        tar.AddStream(src, "a.txt", Now());
        tar.BeginEntry("b.sql", Now());
        tar.WriteRaw(dump.data(), static_cast<int64_t>(dump.size()));
        tar.EndEntry();
    }
    // Part 0 is one gzip member holding the whole dump. Part 1 compresses half the dump and saves
    // that member twice followed by nine zero bytes, so it has concatenated members and trailing
    // bytes.
    for (int part = 0; part < 2; ++part) {
        TMemoryStream out;
        TGzStream* gz = GzOpenStream(&out, "seed", "wb");
        GzWrite(gz, dump.data(), static_cast<unsigned>(dump.size()) / (part + 1));
        GzClose(gz);
        std::string member = out.ToString();
        Save(root + "gzip/member" + std::to_string(part) + ".gz", part ? member + member + std::string(9, '\0') : member);
    }
    {
        // A settings entry with the same fields that the settings fuzzer asks for.
        TConfigStream conf;
        conf.WriteInteger("Compress", 1);
        conf.WriteInteger("Compresslevel", 6);
        conf.WriteInteger("EncryptMode", 1);
        conf.WriteInteger("KeyLen", 256);
        conf.WriteString("Password", "d47674ac2c7e54972b55dccb0338e717");
        Save(root + "settings/backup.conf", conf.ToString());
    }
    // Scripts for the restore's reading: the first byte picks the target session.
    const std::string scripts[] = {
        "/*M!999999\\- enable the sandbox mode */ \n-- dump\n/*!40101 SET NAMES utf8mb4 */;\n"
        "/*!40000 DROP DATABASE IF EXISTS `d`*/;\nCREATE DATABASE /*!32312 IF NOT EXISTS*/ `d` "
        "/*!40100 DEFAULT CHARACTER SET utf8mb4 */;\nUSE `d`;\n" + dump,
        "SET sql_mode='NO_BACKSLASH_ESCAPES,ANSI_QUOTES';\nINSERT INTO \"t\" VALUES ('C:\\', \"a\\\");\n"
        "DELIMITER ;;\r\nCREATE PROCEDURE p() BEGIN /* it's */ SELECT 1; END;;\r\nDELIMITER ;\nuse other\n",
        "\\C sjis\nINSERT INTO t VALUES ('\x83\x5c'), ('x;USE a;');\n/*!99999 USE b */;\n# c\n-- d\n",
    };
    // Each script gets one extra leading byte, which the script fuzzer reads as its session
    // choice.
    int n = 0;
    for (const std::string& script : scripts)
        Save(root + "script/" + std::to_string(n++) + ".sql", std::string(1, static_cast<char>(0x23 + n)) + script);
    return 0;
}
