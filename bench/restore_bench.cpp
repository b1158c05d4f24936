// Restore speed, side by side in one run on one server:
//  - the reading alone: the restore's reading of scripts (TScriptDatabaseStatements) on the
//    dump in memory, beside a plain memchr pass for '\n', and the decoding of the gzip and
//    container backups through TBackupFileReader, each on one thread;
//  - restores by the engine of raw SQL, gzip SQL and the container (gzip + AES, the password
//    among the job's candidates) against the shell pipelines. The engine reads a
//    compressed backup whole first (its check), then again to feed it, so it is compared
//    with pipelines that test the data first ("gzip -t f && gzip -dc f | mysql", and the
//    same with openssl deciphering the container's data entry), and with the plain ones.
//
//   restore_bench [--size-mb N (default 200)] [--rounds N (default 3)] [--dump FILE]
//                 [--reading-only]
//   restore_bench [--size-mb N] --write-dump FILE    only writes the generated dump
//
// Needs the VANDREL_TEST_MYSQL_* variables of a server (scripts/bench-restore starts
// one). Without --dump it writes a dump of about N MiB as mysqldump writes one: several
// tables, extended INSERT lines just under 1 MB, texts with escapes and UTF-8, numbers,
// dates, NULLs. Each restore goes into an empty database; best and median of the rounds
// are shown, each round in another order.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "backup_file.h"
#include "backup_set.h"
#include "benchsupport.h"
#include "catalog_db.h"
#include "agent_data.h"
#include "helpers.h"
#include "job_records.h"
#include "restore_engine.h"
#include "script_database_statements.h"

namespace fs = std::filesystem;

namespace {

// Connection details from the VANDREL_TEST_MYSQL_* variables; port 0 means the port was unset or
// did not parse.
struct Server {
    std::string host, user, password;
    int port = 0;
};

// Job context for the engine's restores: it drops every log line except level 2, which it keeps so
// that a failed restore can print them before the bench stops.
class QuietContext : public TJobRunContext {
public:
    std::vector<std::string> errors;

protected:
    void AddLogLine(int level, const std::string& message) override
    {
        if (level == 2)
            errors.push_back(message);
    }
};

class QuietMessages : public IAgentMessages {
public:
    // Catalogue messages go to stderr so they never mix with the tables on stdout.
    void ShowMessage(const std::string& text) override { std::fprintf(stderr, "catalogue: %s\n", text.c_str()); }
};

[[noreturn]] void Die(const std::string& text)
{
    // std::exit ends the process at once with status 1; the caller never gets control back.
    std::fprintf(stderr, "restore_bench: %s\n", text.c_str());
    std::exit(1);
}

// Runs /bin/sh -c command; its exit status.
int Shell(const std::string& command)
{
    // The child runs the command through /bin/sh and exits with 127 if execl returns; the parent
    // waits and gives the exit status, or 128 when the child did not exit normally, as on a
    // signal.
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A small, fast generator: the dump is the same in every run.
struct TRandom {
    uint64_t state;
    uint64_t Next()
    {
        // Adds a fixed step to the state and mixes the sum with shifts and multiplies; the seed
        // alone fixes the whole sequence.
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must be positive; the result runs from 0 to n-1.
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
    // The array's size comes from its type, so a caller passes only the array.
    template <size_t N>
    const char* Pick(const char* const (&list)[N])
    {
        return list[Next() % N];
    }
};

const char* const kWords[] = {
    "the",     "order",    "was",     "shipped", "late",    "and",      "customer", "asked",   "for",
    "a",       "refund",   "product", "quality", "is",      "good",     "but",      "box",     "arrived",
    "damaged", "colour",   "matches", "picture", "would",   "buy",      "again",    "price",   "fair",
    "battery", "lasts",    "two",     "days",    "screen",  "bright",   "support",  "helpful", "manual",
    "missing", "size",     "fits",    "well",    "fabric",  "soft",     "delivery", "fast",    "with",
    "very",    "not",      "really",  "after",   "week",    "still",    "works",    "perfect", "cheap"};
// Words that need escaping or hold UTF-8, mixed into texts one word in 12.
const char* const kQuirks[] = {"don't",   "it's",       "O'Neil's", "can't",       "\"great\"",
                               "5\" wide", "C:\\temp\\a", "50%",      "café",        "naïve",
                               "Grüße",   "日本語",      "€12",      "Łódź's",      "façade"};
const char* const kFirst[] = {"Anna", "John",    "José",  "Zoë",  "Jürgen", "Søren", "François", "Małgorzata",
                              "Li",   "Mohamed", "Emma",  "Lucas", "Chloé",  "Ömer",  "Yuki",     "Olga"};
const char* const kLast[] = {"Smith",  "O'Brien", "Müller", "García", "D'Angelo", "Nowak",   "Rossi", "Dubois",
                             "Yılmaz", "Tanaka",  "Ivanova", "Kim",   "Nguyen",   "Johnson", "Lund",  "Øster"};
const char* const kCities[] = {"München", "Zürich",   "São Paulo", "Kraków", "Reykjavík", "Göteborg",
                               "London",  "New York", "東京",      "Москва", "Αθήνα",     "İstanbul",
                               "Paris",   "Besançon", "Oslo",      "Lyon"};
const char* const kStatus[] = {"new", "paid", "shipped", "cancelled"};
// INFO stands three times in six, so about half the events are INFO.
const char* const kLevels[] = {"INFO", "INFO", "INFO", "WARN", "ERROR", "DEBUG"};

// A string literal as mysqldump writes it (mysql_real_escape_string).
void AppendQuoted(std::string& out, const std::string& raw)
{
    // Escapes the seven characters below and copies every other byte, UTF-8 included, as it is:
    // O'Neil's becomes 'O\'Neil\'s' and a newline becomes \n.
    out += '\'';
    for (char c : raw) {
        switch (c) {
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\0': out += "\\0"; break;
        case '\032': out += "\\Z"; break;
        default: out += c;
        }
    }
    out += '\'';
}

// Sentences of about `words` words, now and then with quotes, backslashes and UTF-8.
void AppendText(TRandom& rng, std::string& raw, int words)
{
    bool capital = true;
    for (int w = 0; w < words; ++w) {
        // A space separates words except at the very start and right after a newline.
        if (!raw.empty() && raw.back() != '\n')
            raw += ' ';
        const char* word = rng.Below(12) == 0 ? rng.Pick(kQuirks) : rng.Pick(kWords);
        raw += word;
        // Only a word starting with a lowercase ASCII letter is capitalised; words starting with a
        // quote, digit, capital or UTF-8 byte stay as they are.
        if (capital && word[0] >= 'a' && word[0] <= 'z')
            raw[raw.size() - std::strlen(word)] = static_cast<char>(word[0] - 'a' + 'A');
        capital = false;
        // One word in 10 ends a sentence, a quarter of those with "!"; one sentence end in 6 also
        // adds one or two newlines.
        if (rng.Below(10) == 0) {
            raw += rng.Below(4) == 0 ? "!" : ".";
            capital = true;
            if (rng.Below(6) == 0)
                raw += rng.Below(2) ? "\n" : "\n\n";
        }
    }
    raw += '.';
}

std::string Date(TRandom& rng, bool time)
{
    char s[32];
    // Years 2015 to 2024 and days 1 to 28, so every date is valid; all six numbers are drawn even
    // for a date alone, so each call takes six values from rng either way.
    std::snprintf(s, sizeof s, time ? "%04d-%02d-%02d %02d:%02d:%02d" : "%04d-%02d-%02d", 2015 + rng.Below(10),
                  1 + rng.Below(12), 1 + rng.Below(28), rng.Below(24), rng.Below(60), rng.Below(60));
    return s;
}

std::string Money(TRandom& rng, int whole)
{
    // Money(rng, 5000) gives 0.00 to 4999.99, always with two cent digits.
    return Format("%d.%02d", rng.Below(whole), rng.Below(100));
}

// One table as mysqldump writes it: structure, then extended INSERT lines kept under its
// default net_buffer_length, so each line is just under 1 MB.
class TDumpWriter {
public:
    explicit TDumpWriter(const std::string& path) : out_(std::fopen(path.c_str(), "wb"))
    {
        if (!out_)
            throw std::runtime_error("cannot write " + path);
    }
    ~TDumpWriter()
    {
        if (out_)
            std::fclose(out_);
    }
    // A short write throws; written_ counts every byte put, which Table uses to size each table.
    void Put(const std::string& s)
    {
        if (std::fwrite(s.data(), 1, s.size(), out_) != s.size())
            throw std::runtime_error("cannot write the dump");
        written_ += static_cast<int64_t>(s.size());
    }
    int64_t Written() const { return written_; }

    // Writes the table's structure, then rows made by `row` for ids 1, 2, ... until this table's
    // bytes, structure included, reach `bytes`; the last line can pass that by up to one tuple.
    void Table(const std::string& name, const std::string& columns, int64_t bytes,
               const std::function<void(std::string&, int64_t)>& row)
    {
        const std::string q = "`" + name + "`";
        Put("\n--\n-- Table structure for table " + q + "\n--\n\nDROP TABLE IF EXISTS " + q +
            ";\n/*!40101 SET @saved_cs_client     = @@character_set_client */;\n"
            "/*!40101 SET character_set_client = utf8 */;\nCREATE TABLE " + q + " (\n" + columns +
            "\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;\n"
            "/*!40101 SET character_set_client = @saved_cs_client */;\n\n--\n-- Dumping data for table " + q +
            "\n--\n\nLOCK TABLES " + q + " WRITE;\n/*!40000 ALTER TABLE " + q + " DISABLE KEYS */;\n");
        constexpr size_t kNetBuffer = 1046528;
        const std::string insert = "INSERT INTO " + q + " VALUES ";
        // The target starts from the bytes already written, so the structure above counts toward
        // this table's share.
        const int64_t end = written_ + bytes;
        std::string line, tuple;
        // The pending line counts toward the target, so the loop stops as soon as flushed and
        // pending bytes together reach end.
        for (int64_t id = 1; written_ + static_cast<int64_t>(line.size()) < end; ++id) {
            tuple.clear();
            row(tuple, id);
            // The 3 bytes are the comma before the tuple and the ";\n" after the line, so no line
            // of two or more tuples exceeds kNetBuffer; a first tuple longer than that still goes
            // out alone.
            if (!line.empty() && line.size() + tuple.size() + 3 > kNetBuffer) {
                Put(line + ";\n");
                line.clear();
            }
            // The first tuple of each line gets the INSERT prefix, every later one a comma.
            line += line.empty() ? insert : ",";
            line += tuple;
        }
        if (!line.empty())
            Put(line + ";\n");
        Put("/*!40000 ALTER TABLE " + q + " ENABLE KEYS */;\nUNLOCK TABLES;\n");
    }

private:
    std::FILE* out_;
    int64_t written_ = 0;
};

// Writes about `megabytes` MiB of a dump as mysqldump writes one: its header and footer,
// several tables of numbers, dates, NULLs, names, long texts with escapes, UTF-8 and a
// little hex.
void WriteDump(const std::string& path, int64_t megabytes)
{
    const int64_t size = megabytes * 1024 * 1024;
    TDumpWriter out(path);
    // Fixed seed: the same size gives the same dump byte for byte.
    TRandom rng{20240501};
    out.Put("-- MariaDB dump 10.19  Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)\n--\n"
            "-- Host: localhost    Database: shop\n-- ------------------------------------------------------\n"
            "-- Server version\t10.11.6-MariaDB-0+deb12u1\n\n"
            "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
            "/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;\n"
            "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;\n"
            "/*!40101 SET NAMES utf8mb4 */;\n"
            "/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;\n"
            "/*!40103 SET TIME_ZONE='+00:00' */;\n"
            "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n"
            "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\n"
            "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\n"
            "/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;\n");
    // A table's target bytes as a percent of the whole; the five shares add up to 95 and
    // attachments fill the rest.
    auto share = [&](int percent) { return size * percent / 100; };
    std::string raw;
    // NULL one time in `oneIn`, else a quoted text of min to min + spread - 1 words.
    auto NullOrText = [&](std::string& t, int oneIn, int min, int spread) {
        // Shares raw with the row lambdas, so a caller must not need raw's text after calling it.
        if (rng.Below(oneIn) == 0) {
            t += "NULL";
            return;
        }
        raw.clear();
        AppendText(rng, raw, min + rng.Below(spread));
        AppendQuoted(t, raw);
    };
    out.Table("customers",
              "  `id` int(11) NOT NULL AUTO_INCREMENT,\n  `name` varchar(100) NOT NULL,\n"
              "  `email` varchar(120) DEFAULT NULL,\n  `city` varchar(80) DEFAULT NULL,\n"
              "  `created_at` datetime NOT NULL,\n  `balance` decimal(12,2) NOT NULL DEFAULT 0.00,\n"
              "  `notes` text DEFAULT NULL,\n  PRIMARY KEY (`id`),\n  KEY `idx_email` (`email`)",
              share(14), [&](std::string& t, int64_t id) {
                  const char* first = rng.Pick(kFirst);
                  const char* last = rng.Pick(kLast);
                  t += "(" + std::to_string(id) + ",";
                  AppendQuoted(t, std::string(first) + " " + last);
                  t += ',';
                  // One email in 8 is NULL; the others are built from the name and id, so they can
                  // hold UTF-8 and quotes.
                  if (rng.Below(8) == 0)
                      t += "NULL";
                  else
                      AppendQuoted(t, Format("%s.%s%lld@example.com", first, last, static_cast<long long>(id)));
                  t += ',';
                  AppendQuoted(t, rng.Pick(kCities));
                  t += ",'" + Date(rng, true) + "'," + Money(rng, 50000) + ",";
                  // notes: NULL one time in 3, else 5 to 34 words.
                  NullOrText(t, 3, 5, 30);
                  t += ')';
              });
    out.Table("orders",
              "  `id` int(11) NOT NULL AUTO_INCREMENT,\n  `customer_id` int(11) NOT NULL,\n"
              "  `order_date` date NOT NULL,\n  `status` enum('new','paid','shipped','cancelled') NOT NULL,\n"
              "  `total` decimal(10,2) NOT NULL,\n  `shipping_address` varchar(255) DEFAULT NULL,\n"
              "  `comment` text DEFAULT NULL,\n  PRIMARY KEY (`id`),\n  KEY `idx_customer` (`customer_id`)",
              share(15), [&](std::string& t, int64_t id) {
                  t += "(" + std::to_string(id) + "," + std::to_string(1 + rng.Below(400000)) + ",'" +
                       Date(rng, false) + "','" + rng.Pick(kStatus) + "'," + Money(rng, 5000) + ",";
                  // The address holds a newline, which AppendQuoted writes as \n.
                  AppendQuoted(t, Format("%d %s Street, Apt. %d\n%05d %s", 1 + rng.Below(300), rng.Pick(kLast),
                                         1 + rng.Below(90), rng.Below(99999), rng.Pick(kCities)));
                  t += ',';
                  // comment: NULL one time in 2, else 3 to 17 words.
                  NullOrText(t, 2, 3, 15);
                  t += ')';
              });
    out.Table("order_items",
              "  `id` bigint(20) NOT NULL AUTO_INCREMENT,\n  `order_id` int(11) NOT NULL,\n"
              "  `product_id` int(11) NOT NULL,\n  `sku` varchar(32) NOT NULL,\n  `quantity` smallint(6) NOT NULL,\n"
              "  `unit_price` decimal(10,2) NOT NULL,\n  `discount` double DEFAULT NULL,\n  PRIMARY KEY (`id`)",
              share(14), [&](std::string& t, int64_t id) {
                  // Product 1 to 20000, SKU letter A to Z, quantity 1 to 20 and a unit price under
                  // 900.
                  t += Format("(%lld,%d,%d,'SKU-%06d-%c',%d,%s,", static_cast<long long>(id), 1 + rng.Below(900000),
                              1 + rng.Below(20000), rng.Below(1000000), 'A' + rng.Below(26), 1 + rng.Below(20),
                              Money(rng, 900).c_str());
                  // A discount such as 12.3 in one row of 3; NULL in the others.
                  t += rng.Below(3) == 0 ? Format("%d.%d", rng.Below(50), rng.Below(10)) : std::string("NULL");
                  t += ')';
              });
    out.Table("reviews",
              "  `id` int(11) NOT NULL AUTO_INCREMENT,\n  `product_id` int(11) NOT NULL,\n"
              "  `author` varchar(100) NOT NULL,\n  `title` varchar(200) NOT NULL,\n  `body` mediumtext NOT NULL,\n"
              "  `rating` tinyint(4) NOT NULL,\n  `created_at` datetime NOT NULL,\n  PRIMARY KEY (`id`)",
              share(37), [&](std::string& t, int64_t id) {
                  t += "(" + std::to_string(id) + "," + std::to_string(1 + rng.Below(20000)) + ",";
                  AppendQuoted(t, std::string(rng.Pick(kFirst)) + " " + rng.Pick(kLast));
                  t += ',';
                  raw.clear();
                  // A title of 3 to 10 words and a body of 30 to 429, so this table, with the
                  // largest share, holds the longest texts.
                  AppendText(rng, raw, 3 + rng.Below(8));
                  AppendQuoted(t, raw);
                  t += ',';
                  raw.clear();
                  AppendText(rng, raw, 30 + rng.Below(400));
                  AppendQuoted(t, raw);
                  t += "," + std::to_string(1 + rng.Below(5)) + ",'" + Date(rng, true) + "')";
              });
    out.Table("events",
              "  `id` bigint(20) NOT NULL AUTO_INCREMENT,\n  `ts` datetime(6) NOT NULL,\n"
              "  `level` varchar(8) NOT NULL,\n  `source` varchar(64) DEFAULT NULL,\n"
              "  `message` varchar(1024) NOT NULL,\n  PRIMARY KEY (`id`)",
              share(15), [&](std::string& t, int64_t id) {
                  // Six fractional digits, to fit the datetime(6) column.
                  t += "(" + std::to_string(id) + ",'" + Date(rng, true) + Format(".%06d", rng.Below(1000000)) +
                       "','" + rng.Pick(kLevels) + "',";
                  if (rng.Below(5) == 0)
                      t += "NULL";
                  else
                      AppendQuoted(t, Format("app-%d.worker", rng.Below(40)));
                  t += ',';
                  AppendQuoted(t, Format("{\"user\":%d,\"action\":\"%s\",\"path\":\"C:\\Users\\%s\\file%d.txt\","
                                         "\"ok\":%s,\"note\":\"%s\"}",
                                         rng.Below(100000), rng.Pick(kWords), rng.Pick(kFirst), rng.Below(1000),
                                         rng.Below(4) ? "true" : "false", rng.Pick(kQuirks)));
                  t += ')';
              });
    // The rest: binary data as mysqldump --hex-blob writes it.
    out.Table("attachments",
              "  `id` int(11) NOT NULL AUTO_INCREMENT,\n  `file_name` varchar(255) NOT NULL,\n"
              "  `data` blob DEFAULT NULL,\n  PRIMARY KEY (`id`)",
              std::max<int64_t>(size - out.Written(), 1), [&](std::string& t, int64_t id) {
                  t += "(" + std::to_string(id) + ",";
                  AppendQuoted(t, Format("scan_%lld.png", static_cast<long long>(id)));
                  t += ",0x";
                  static const char hex[] = "0123456789ABCDEF";
                  // 200 to 2199 random bytes, each as two hex digits.
                  for (int n = 200 + rng.Below(2000); n > 0; --n) {
                      const uint64_t b = rng.Next();
                      t += hex[b & 15];
                      t += hex[(b >> 4) & 15];
                  }
                  t += ')';
              });
    out.Put("/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;\n\n"
            "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n"
            "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;\n"
            "/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;\n"
            "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;\n"
            "/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;\n"
            "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;\n"
            "/*!40111 SET SQL_NOTES=@OLD_SQL_NOTES */;\n\n"
            "-- Dump completed on 2024-05-01 10:00:00\n");
}

// The container with gzip inside, enciphered with AES-128 under `password`.
void WriteContainer(const std::string& dump, const std::string& path, const std::string& password)
{
    TBackupSet set;
    if (!set.CreateBackup(path, true, 6, password, 1, 0) || !set.BeginData(dump, Now()))
        Die("cannot write the container");
    std::ifstream in(dump, std::ios::binary);
    std::vector<char> buf(65536);
    // The last read is short and sets eof, but gcount still gives its bytes, so the final partial
    // block is written before the loop ends.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0)
            set.WriteData(buf.data(), static_cast<int>(in.gcount()));
    }
    if (!set.EndData())
        Die("cannot finish the container");
}

// The container's AES-128 key as openssl takes it: the password's bytes, zero-padded.
std::string AesKeyHex(const std::string& password)
{
    // The first 16 bytes of the password as lowercase hex, zero bytes after its end:
    // "bench-password" has 14 bytes, so the key ends in 0000; longer passwords are cut at 16.
    std::string hex;
    for (size_t i = 0; i < 16; ++i)
        hex += Format("%02x", i < password.size() ? static_cast<unsigned char>(password[i]) : 0u);
    return hex;
}

double Seconds(const std::function<void()>& work)
{
    auto t0 = std::chrono::steady_clock::now();
    work();
    // steady_clock, so a change of the wall clock cannot skew a time.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

constexpr size_t kChunk = 65536;

// The yardstick: the cheapest pass that still looks at every byte.
int64_t CountLines(const std::string& text)
{
    int64_t lines = 0;
    // Walks the text in the same 64 KiB chunks ScanText feeds, so both passes split it alike; it
    // counts '\n' only, so a last line without one is not counted.
    for (size_t at = 0; at < text.size(); at += kChunk) {
        const char* p = text.data() + at;
        const char* end = p + std::min(kChunk, text.size() - at);
        while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr) {
            ++lines;
            ++p;
        }
    }
    return lines;
}

// What the restore reads a script with, on a MariaDB 10.11 session without sql_mode flags.
void ScanText(const std::string& text, std::string& refusal)
{
    TScriptSessionStart start;
    start.mariadb = true;
    start.version = 101119;
    start.sqlModeKnown = true;
    start.sqlMode = "";
    start.globalSqlMode = "";
    TScriptDatabaseStatements scan(start);
    // Fed in 64 KiB pieces as a stream would arrive, so statements and strings can be cut between
    // two calls.
    for (size_t at = 0; at < text.size(); at += kChunk)
        scan.Scan(text.data() + at, std::min(kChunk, text.size() - at));
    // Finish comes once, after the last piece and before Refused is asked.
    scan.Finish();
    // Empty when the scanner accepted the whole text.
    refusal = scan.Refused() ? scan.Refusal().reason + " at offset " + std::to_string(scan.Refusal().offset) : "";
}

// A backup read through every layer and dropped, as the restore's check reads it.
void Decode(const std::string& file, TBackupFormat format, const std::string& passwords, int64_t expected)
{
    std::string error;
    // A null reader means the open failed, with the reason in error.
    std::unique_ptr<TBackupFileReader> reader = TBackupFileReader::Open(file, format, passwords, error);
    if (!reader)
        Die("cannot open " + file + ": " + error);
    std::vector<char> buf(kChunk);
    int64_t total = 0;
    int n;
    while ((n = reader->Read(buf.data(), static_cast<int>(kChunk))) > 0)
        total += n;
    // The decoded length must equal the dump's size, so a read that ends early without an error
    // also stops the bench.
    if (n < 0 || total != expected)
        Die("cannot read " + file + ": " + reader->ErrorText());
}

struct Timed {
    std::string name;
    std::function<void()> run;
    // Names another entry of the same list, used as a map key in the report, so it must match that
    // name exactly; empty means no ratio.
    std::string baseline;  // compared with this one (check counted alike)
    std::string plain;     // and with the plain pipeline, without a check
};

// Runs every entry `rounds` times, each round in another order so that none always follows
// the same one; `before` runs ahead of each (not timed). The times, sorted, by name.
std::map<std::string, std::vector<double>> RunRounds(const std::vector<Timed>& list, int rounds,
                                                      const std::function<void()>& before)
{
    std::map<std::string, std::vector<double>> times;
    // Round r starts at entry r-1 and wraps: with 3 entries, round 2 runs 1, 2, 0 and round 3 runs
    // 2, 0, 1.
    for (int round = 1; round <= rounds; ++round) {
        for (size_t k = 0; k < list.size(); ++k) {
            const Timed& t = list[(k + static_cast<size_t>(round - 1)) % list.size()];
            // Outside the timing; the restores use it to reset the database.
            before();
            double s = Seconds(t.run);
            std::printf("round %d  %-44s %8.2f s\n", round, t.name.c_str(), s);
            // Flushed so each time shows while the next run goes on.
            std::fflush(stdout);
            times[t.name].push_back(s);
        }
    }
    // Sorted, so Best takes the front and Median the middle.
    for (auto& entry : times)
        std::sort(entry.second.begin(), entry.second.end());
    return times;
}

double Best(const std::vector<double>& v) { return v.front(); }
// Index size/2: with 3 times the second, with 2 the larger; rounds of at least 1 keep every vector
// non-empty.
double Median(const std::vector<double>& v) { return v[v.size() / 2]; }

}  // namespace

int main(int argc, char** argv)
{
    int64_t sizeMb = 200;
    int rounds = 3;
    bool restores = true;
    std::string dump;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Values below 1, or ones that do not parse, become 1.
        if (a == "--size-mb" && i + 1 < argc)
            sizeMb = std::max<int64_t>(1, std::atoll(argv[++i]));
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--dump" && i + 1 < argc)
            dump = argv[++i];
        else if (a == "--reading-only")
            restores = false;
        else if (a == "--write-dump" && i + 1 < argc) {
            WriteDump(argv[++i], sizeMb);
            return 0;
        }
        else
            Die("usage: restore_bench [--size-mb N] [--rounds N] [--dump FILE] [--reading-only] | "
                "[--size-mb N] --write-dump FILE");
    }
    // Unset variables give empty strings and port 0.
    Server server{Env("VANDREL_TEST_MYSQL_HOST"), Env("VANDREL_TEST_MYSQL_USER"), Env("VANDREL_TEST_MYSQL_PASSWORD"),
                  std::atoi(Env("VANDREL_TEST_MYSQL_PORT").c_str())};
    // Only the restores need the server; --reading-only runs without one.
    if (restores && (server.host.empty() || server.port <= 0))
        Die("no server: set VANDREL_TEST_MYSQL_HOST/PORT/USER/PASSWORD (scripts/bench-restore does)");

    char tmpl[] = "/tmp/vandrel-restore-bench.XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl holds the folder's path afterwards.
    if (!mkdtemp(tmpl))
        Die("no temporary folder");
    std::string work = tmpl;
    // Set before TAgentData and the catalogue are used below.
    setenv("ALLUSERSPROFILE", work.c_str(), 1);

    // Without --dump the generated dump goes into the temporary folder, with the gzip and
    // container copies.
    if (dump.empty()) {
        dump = work + "/dump.sql";
        std::printf("writing a dump of about %lld MiB ...\n", static_cast<long long>(sizeMb));
        std::fflush(stdout);
        WriteDump(dump, sizeMb);
    }
    const std::string password = "bench-password";
    std::string gz = work + "/dump.sql.gz";
    std::string bak = work + "/dump.bak";
    if (Shell("gzip -c " + ShellQuote(dump) + " > " + ShellQuote(gz)) != 0)
        Die("gzip failed");
    WriteContainer(dump, bak, password);
    // The dump's size in bytes: the length each Decode must produce and the basis of every MB/s.
    const int64_t dumpBytes = static_cast<int64_t>(GetFileSize64(dump));
    const double mib = static_cast<double>(dumpBytes) / (1024.0 * 1024.0);
    // Decimal MB: 209,715,200 bytes (200 MiB) in 2 s gives 104.9 MB/s.
    auto rate = [&](double seconds) { return static_cast<double>(dumpBytes) / 1e6 / seconds; };

    // The container's data entry through openssl and gzip, as the engine reads it.
    const std::string entry = fs::path(dump).filename().string();
    // tar -O writes the data entry, found by the dump's file name, to stdout; openssl deciphers it
    // with the hex key, and -nopad strips no padding.
    const std::string decrypt = "tar --warning=no-alone-zero-block -xOf " + ShellQuote(bak) + " " + ShellQuote(entry) +
                                " | openssl enc -d -aes-128-ecb -nopad -K " + AesKeyHex(password);
    // Before any timing, the deciphered and unzipped data must match the dump byte for byte, so
    // the pipelines restore the same SQL as the engine.
    if (Shell(decrypt + " | gzip -dc | cmp -s - " + ShellQuote(dump)) != 0)
        Die("the openssl pipeline does not give the dump back");

    // ---- the reading alone, from memory, on this one thread ----
    std::string text;
    {
        // The dump is read into memory, so the reading passes time no disk.
        std::ifstream in(dump, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string refusal;
    int64_t lines = 0;
    // Only the scanner has a baseline, so only its row gets a ratio against memchr.
    std::vector<Timed> reading = {
        {"memchr '\\n' (yardstick)", [&] { lines = CountLines(text); }, "", ""},
        {"reading: TScriptDatabaseStatements", [&] { ScanText(text, refusal); }, "memchr '\\n' (yardstick)", ""},
        {"decoding: gzip SQL", [&] { Decode(gz, TBackupFormat::Gzip, "", dumpBytes); }, "", ""},
        {"decoding: container gzip+AES", [&] { Decode(bak, TBackupFormat::Container, password, dumpBytes); }, "", ""},
    };
    std::printf("\nreading and decoding of the %.0f MiB dump on one thread, %d round(s)\n", mib, rounds);
    auto readTimes = RunRounds(reading, rounds, [] {});
    if (!refusal.empty())
        std::printf("\nthe reading refuses the dump: %s\n", refusal.c_str());
    // Releases the in-memory copy before the restores start.
    text.clear();
    text.shrink_to_fit();

    std::map<std::string, std::vector<double>> times;
    std::vector<Timed> variants;
    if (restores) {
        // The password goes into an option file readable by the owner only, not onto mysql's
        // command line.
        std::string cnf = work + "/my.cnf";
        {
            std::ofstream o(cnf);
            o << "[client]\npassword=\"" << server.password << "\"\n";
        }
        chmod(cnf.c_str(), 0600);
        std::string mysql = "mysql --defaults-extra-file=" + ShellQuote(cnf) + " -h" + server.host + " -P" +
                            std::to_string(server.port) + " -u" + ShellQuote(server.user);
        const std::string db = "vandrel_restore_bench";
        // Drops and recreates the target before each restore, outside the timing, so every restore
        // starts on an empty database.
        auto resetDb = [&] {
            if (Shell(mysql + " -e " + ShellQuote("drop database if exists " + db + "; create database " + db)) != 0)
                Die("cannot reset the bench database");
            sleep(2);  // let the server finish with the dropped tables first
        };

        TAgentData dm("");
        QuietMessages messages;
        dm.SetMessages(&messages);
        {
            // The guard gives catalogue access for this block; a registered server named bench
            // lets the job's XML name it as source and target.
            TCatalogGuard guard;
            if (!guard)
                Die("no catalogue");
            ExecSQL("insert into tblserver (servername, dbhost, port, dbuser, dbpwd, sslconn) values ('bench', %s, %d, "
                    "%s, %s, 0)",
                    SqlQuote(server.host).c_str(), server.port, SqlQuote(server.user).c_str(),
                    SqlQuote(server.password).c_str());
        }
        // Registers a file as a finished backup of job 1 and returns its catalogue id for the
        // job's backup_id; the second argument is the stored backup_format, 1, 2 and 0 below for
        // raw, gzip and container.
        auto recordBackup = [&](const std::string& file, int format) {
            TCatalogGuard guard;
            ExecSQL("insert into tblbackups (jobid, backuplevel, jobtype, isok, outputfiletype, jobname, servername, "
                    "dbname, tablename, backupname, backup_format, creationtime) values (1, 0, 0, 1, 0, 'bench', "
                    "'bench', 'bench', '', %s, '%d', '2024-05-01 10:00:00')",
                    SqlQuote(file).c_str(), format);
            return static_cast<int>(dm.conn.LastInsertId());
        };
        int rawId = recordBackup(dump, 1);
        int gzId = recordBackup(gz, 2);
        int bakId = recordBackup(bak, 0);

        // backupId is copied into the closure because the parameter ends with this call;
        // everything else is captured by reference and lives until RunRounds returns inside this
        // block.
        auto engine = [&](int backupId) {
            return [&, backupId] {
                TtblJob job;
                // Restore into db on the same server, with overwrite on and the backup picked by
                // its id.
                job.resbackups = "<restore><restore_bench><backuplevel>0</backuplevel><servername>bench</servername>"
                                 "<dbname>bench</dbname><charset>&lt;Default&gt;</charset><target_server>bench"
                                 "</target_server><target_dbname>" + db + "</target_dbname><overwrite>1</overwrite>"
                                 "<backup_selection>1</backup_selection><backup_id>" + std::to_string(backupId) +
                                 "</backup_id></restore_bench></restore>";
                // A container's password is one of the job's candidates.
                job.descryptpwdlist = password;
                QuietContext ctx;
                run_restore_job(&job, &ctx);
                // Status 0 is success; otherwise the kept level-2 lines are printed and the bench
                // stops.
                if (job.status != 0) {
                    for (const std::string& e : ctx.errors)
                        std::fprintf(stderr, "  %s\n", e.c_str());
                    Die("the engine's restore failed");
                }
            };
        };
        auto shell = [&](const std::string& command) {
            // command is copied into the closure for the same reason as backupId.
            return [&, command] {
                if (Shell(command) != 0)
                    Die("failed: " + command);
            };
        };
        const std::string into = " | " + mysql + " " + db;
        // The engine reads a compressed backup whole before it touches the target: its
        // baselines test the data first.
        variants = {
            {"mysql < f", shell(mysql + " " + db + " < " + ShellQuote(dump)), "", ""},
            {"engine, raw SQL", engine(rawId), "mysql < f", "mysql < f"},
            {"gzip -dc f | mysql", shell("gzip -dc " + ShellQuote(gz) + into), "", ""},
            {"gzip -t f && gzip -dc f | mysql",
             shell("gzip -t " + ShellQuote(gz) + " && gzip -dc " + ShellQuote(gz) + into), "", ""},
            {"engine, gzip SQL", engine(gzId), "gzip -t f && gzip -dc f | mysql", "gzip -dc f | mysql"},
            {"openssl -d f | gzip -dc | mysql", shell(decrypt + " | gzip -dc" + into), "", ""},
            {"(openssl -d f | gzip -t) && (same) | mysql",
             shell("(" + decrypt + " | gzip -t) && " + decrypt + " | gzip -dc" + into), "", ""},
            {"engine, container gzip+AES", engine(bakId), "(openssl -d f | gzip -t) && (same) | mysql",
             "openssl -d f | gzip -dc | mysql"},
        };
        // Log flushes at every commit would make the server's disk the measure, not the feed.
        Shell(mysql + " -e 'set global innodb_flush_log_at_trx_commit=2'");
        std::printf("\nrestores, %d round(s)\n", rounds);
        // resetDb runs before every restore, untimed.
        times = RunRounds(variants, rounds, resetDb);
        // The bench database is dropped once every round is over.
        Shell(mysql + " -e " + ShellQuote("drop database if exists " + db));
    }

    std::printf("\nreading of a %.0f MiB dump (%lld lines) on one thread (MB = 10^6 bytes), %d round(s)\n", mib,
                static_cast<long long>(lines), rounds);
    std::printf("%-44s %9s %9s %9s %11s\n", "pass", "best s", "median s", "MB/s", "vs memchr");
    for (const Timed& t : reading) {
        const std::vector<double>& v = readTimes[t.name];
        // A best of 2.0 s for the scanner against 0.25 s for memchr prints 8.0x.
        std::string ratio = t.baseline.empty() ? "" : Format("%.1fx", Best(v) / Best(readTimes[t.baseline]));
        std::printf("%-44s %9.3f %9.3f %9.1f %11s\n", t.name.c_str(), Best(v), Median(v), rate(Best(v)),
                    ratio.c_str());
    }
    if (restores) {
        std::printf("\nrestore of a %.0f MiB dump (gzip %.0f MiB, container %.0f MiB), %d round(s)\n", mib,
                    static_cast<double>(GetFileSize64(gz)) / (1024.0 * 1024.0),
                    static_cast<double>(GetFileSize64(bak)) / (1024.0 * 1024.0), rounds);
        std::printf("%-44s %9s %9s %9s %11s %11s %11s\n", "variant", "best s", "median s", "MB/s", "best ratio",
                    "med. ratio", "vs plain");
        for (const Timed& t : variants) {
            const std::vector<double>& v = times[t.name];
            std::string bestRatio, medianRatio, plainRatio;
            if (!t.baseline.empty()) {
                // Best against the baseline's best, median against its median, and vs plain best
                // against the plain pipeline's best; below 1 the engine was faster.
                bestRatio = Format("%.3fx", Best(v) / Best(times[t.baseline]));
                medianRatio = Format("%.3fx", Median(v) / Median(times[t.baseline]));
                plainRatio = Format("%.3fx", Best(v) / Best(times[t.plain]));
            }
            std::printf("%-44s %9.2f %9.2f %9.1f %11s %11s %11s\n", t.name.c_str(), Best(v), Median(v),
                        rate(Best(v)), bestRatio.c_str(), medianRatio.c_str(), plainRatio.c_str());
        }
        std::printf("\nbest/med. ratio: against the pipeline that tests the data whole first, as the engine "
                    "does;\nvs plain: best against the pipeline without that test.\n");
    }
    std::error_code ec;
    // The error_code overload, so a failure to remove the folder does not throw at the very end.
    fs::remove_all(work, ec);
    return 0;
}
