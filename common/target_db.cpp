/*
 * Gets a MySQL database ready to receive a restore and reports where its default character set and
 * collation came from. PrepareTargetDatabase connects and lists databases when it is given no
 * connection, and matches the name with the server's letter-case rule. It may then drop and
 * re-list, after which it either uses an existing database or creates one through CreateDatabase,
 * which retries with fewer defaults. After creation it reads the defaults back and alters the
 * database when they differ from what was asked. ListViews and DumpDefinesView find views on the
 * server and in dump text.
 */
#include "target_db.h"

#include <mysqld_error.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Lowercases each byte with std::tolower; used for server names and for comparing character-set
// names.
std::string LowerAsciiText(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Character-set and collation names are plain words; anything else (a damaged or forged
// backup) never reaches a statement.
bool PlainWord(const std::string& s)
{
    // E.g. "utf8mb4_bin" passes, while "utf8 x" (it contains a blank) and the empty string do not;
    // at most 64 characters are allowed.
    return !s.empty() && s.size() <= 64 &&
           std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::string SqlText(MYSQL* conn, const std::string& value)
{
    // mysql_real_escape_string needs room for twice the input plus a terminator, and the escaped
    // text is then quoted as a string literal.
    std::string out(value.size() * 2 + 1, '\0');
    unsigned long n = mysql_real_escape_string(conn, out.data(), value.data(), value.size());
    out.resize(n);
    return "'" + out + "'";
}

bool Run(MYSQL* conn, const std::string& sql, std::string& error, unsigned* code = nullptr)
{
    if (mysql_real_query(conn, sql.data(), sql.size()) != 0) {
        error = mysql_error(conn);
        if (code)
            *code = mysql_errno(conn);
        return false;
    }
    // A statement that returns rows has its result taken and freed, so the connection is ready for
    // the next statement.
    if (MYSQL_RES* res = mysql_store_result(conn))
        mysql_free_result(res);
    return true;
}

// The returned pointer points into names and stays valid only while that vector is unchanged.
const std::string* FindListed(const std::vector<std::string>& names, const std::string& name, bool ignoresCase)
{
    for (const std::string& n : names)
        if (SameServerName(n, name, ignoresCase))
            return &n;
    return nullptr;
}

// "create database `x` [character set a] [collate b]", falling back to fewer defaults
// when the server does not know them.
bool CreateDatabase(MYSQL* conn, const std::string& name, const TDatabaseCharset& wanted, TTargetOutcome& out)
{
    // E.g. utf8mb4 with utf8mb4_bin yields three tries: both defaults, the character set alone,
    // then the bare statement.
    const std::string base = "create database " + QuoteMySqlIdentifier(name);
    std::vector<std::string> tries;
    if (PlainWord(wanted.charset) && PlainWord(wanted.collation))
        tries.push_back(base + " character set " + wanted.charset + " collate " + wanted.collation);
    if (PlainWord(wanted.charset))
        tries.push_back(base + " character set " + wanted.charset);
    else if (wanted.charset.empty() && PlainWord(wanted.collation))
        tries.push_back(base + " collate " + wanted.collation);  // the collation names its set
    tries.push_back(base);
    // When only the bare statement is left although defaults were wanted, the names failed
    // PlainWord; the note says so, and no try includes them.
    if (!wanted.Empty() && tries.size() == 1)
        out.charsetNote = std::string(wanted.charset.empty() ? "the collation " : "the character set ") +
                          wanted.Text() + " is not a valid name";
    for (size_t i = 0; i < tries.size(); ++i) {
        std::string error;
        unsigned code = 0;
        if (Run(conn, tries[i], error, &code))
            return true;
        // Only these errors move on to the next, plainer try; any other error, or a failure of the
        // last try, ends with out.error set.
        const bool unknown = code == ER_UNKNOWN_CHARACTER_SET || code == ER_UNKNOWN_COLLATION ||
                             code == ER_COLLATION_CHARSET_MISMATCH;
        if (!unknown || i + 1 == tries.size()) {
            out.error = error;
            return false;
        }
        // The first refusal is the one noted.
        if (out.charsetNote.empty())
            out.charsetNote = "the server does not take " + wanted.Text() + ": " + error;
    }
    return false;
}

}  // namespace

std::string TDatabaseCharset::Text() const
{
    // E.g. "utf8mb4 / utf8mb4_bin", or just whichever part is set.
    if (collation.empty())
        return charset;
    if (charset.empty())
        return collation;
    return charset + " / " + collation;
}

bool SameServerName(const std::string& a, const std::string& b, bool ignoresCase)
{
    return ignoresCase ? LowerAsciiText(a) == LowerAsciiText(b) : a == b;
}

bool ReadDatabaseCharset(MYSQL* conn, const std::string& database, TDatabaseCharset& charset, std::string& error)
{
    // The information schema compares names without regard to case: the exact name is
    // asked for as well.
    const std::string literal = SqlText(conn, database);
    const std::string sql = "select default_character_set_name, default_collation_name from "
                            "information_schema.schemata where schema_name = " + literal +
                            " and binary schema_name = binary " + literal;
    if (mysql_real_query(conn, sql.data(), sql.size()) != 0) {
        error = mysql_error(conn);
        return false;
    }
    MYSQL_RES* res = mysql_store_result(conn);
    if (!res) {
        error = mysql_error(conn);
        return false;
    }
    bool found = false;
    // Only the first row counts, and a NULL column becomes empty text. No row means no database
    // has exactly that name, which returns false.
    if (MYSQL_ROW row = mysql_fetch_row(res)) {
        charset.charset = row[0] ? row[0] : "";
        charset.collation = row[1] ? row[1] : "";
        found = true;
    }
    mysql_free_result(res);
    if (!found)
        error = "no database " + database;
    return found;
}

const char* TargetCharsetOriginText(TTargetCharsetOrigin origin)
{
    switch (origin) {
    case TTargetCharsetOrigin::Existing:
        return "the existing database";
    case TTargetCharsetOrigin::KeptFromTarget:
        return "kept from the database it replaces";
    case TTargetCharsetOrigin::Requested:
        return "the source database";
    case TTargetCharsetOrigin::ServerDefault:
        return "the server's default";
    case TTargetCharsetOrigin::NotAsAsked:
        return "not the one asked for";
    }
    return "";
}

bool PrepareTargetDatabase(const MYSQL_CONN_INFO& info, MySqlHandle& conn, std::vector<std::string>& databases,
                           const TTargetRequest& request, TTargetOutcome& out, const TTargetProgress& progress)
{
    // Every field of the outcome starts fresh on each call.
    out = TTargetOutcome();
    auto note = [&](TTargetStep step, bool done) {
        if (progress)
            progress(step, done);
    };
    // With a live connection, the caller's databases list is reused as it is; only a new
    // connection lists again.
    if (!conn) {
        MYSQL_CONN_INFO connInfo = info;
        note(TTargetStep::Connect, false);
        conn.reset(ConnectMySql(connInfo));
        if (!conn) {
            out.failed = TTargetStep::Connect;
            out.error = connInfo.error;
            return false;
        }
        note(TTargetStep::Connect, true);
        note(TTargetStep::List, false);
        databases.clear();
        if (!ListDatabases(conn.get(), databases, out.error)) {
            // Both the list and the connection are dropped, so the next call connects and lists
            // anew.
            databases.clear();
            conn.reset();
            out.failed = TTargetStep::List;
            return false;
        }
        note(TTargetStep::List, true);
    }
    MYSQL* c = conn.get();
    out.ignoresCase = ServerIgnoresNameCase(c);
    const std::string* listed = FindListed(databases, request.database, out.ignoresCase);
    out.existed = listed != nullptr;
    // The name as the server lists it: a server that ignores letter case may list it
    // otherwise than the job writes it.
    out.name = listed ? *listed : request.database;

    std::string error;
    TDatabaseCharset kept;
    bool exists = out.existed;
    if (request.dropFirst) {
        // Its copy gets the defaults it had. Asked of the server, not of the list: an
        // earlier item of this run may have made it.
        ReadDatabaseCharset(c, out.name, kept, error);
        // A failed drop is only recorded; the listing below then finds the database still there.
        if (DropDatabaseIfExists(c, out.name, error))
            out.dropped = true;
        else
            out.dropError = error;
        exists = false;
    }
    if (!exists) {
        // Made meanwhile (an earlier item), or a drop that failed: it is there.
        std::vector<std::string> now;
        // A failed listing stops here and is reported as a failed creation.
        if (!ListDatabases(c, now, out.error)) {
            out.failed = TTargetStep::Create;
            return false;
        }
        if (const std::string* there = FindListed(now, out.name, out.ignoresCase)) {
            out.name = *there;
            exists = true;
        }
    }
    if (exists) {
        // An existing database is used as it is; its defaults are read only for the report.
        ReadDatabaseCharset(c, out.name, out.charset, error);
        out.origin = TTargetCharsetOrigin::Existing;
        return true;
    }

    // What the source says comes first; a database made again keeps its own defaults only
    // when the source says nothing.
    TDatabaseCharset wanted;
    // Priority goes to the source's defaults, then the dropped database's, then the server's.
    if (!request.wanted.Empty()) {
        wanted = request.wanted;
        out.origin = TTargetCharsetOrigin::Requested;
    } else if (!kept.Empty()) {
        wanted = kept;
        out.origin = TTargetCharsetOrigin::KeptFromTarget;
    } else {
        out.origin = TTargetCharsetOrigin::ServerDefault;
    }
    if (!CreateDatabase(c, out.name, wanted, out)) {
        out.failed = TTargetStep::Create;
        return false;
    }
    out.created = true;
    ReadDatabaseCharset(c, out.name, out.charset, error);
    // Nothing is checked when no defaults were asked for or when they cannot be read back.
    if (out.origin == TTargetCharsetOrigin::ServerDefault || out.charset.Empty())
        return true;
    // A collation alone asks for its own character set, whatever the server calls it.
    auto matches = [&] {
        // An empty wanted part matches anything; a set part is compared, in lower case, with what
        // the server reports.
        return (wanted.charset.empty() || out.charset.charset == LowerAsciiText(wanted.charset)) &&
               (wanted.collation.empty() || out.charset.collation == LowerAsciiText(wanted.collation));
    };
    if (!out.charsetNote.empty()) {
        // Made with fewer defaults than asked for: the note says why.
        const bool sameSet = wanted.charset.empty() ? matches() : out.charset.charset == wanted.charset;
        if (!sameSet)
            out.origin = TTargetCharsetOrigin::ServerDefault;
        return true;
    }
    // Made with all it was asked for, it must have them; the report never names a source
    // whose defaults the database does not have.
    if (matches())
        return true;
    // The database was made with every default asked for, yet reports others, so it is asked again
    // with an alter and the result is read back.
    std::string alter = "alter database " + QuoteMySqlIdentifier(out.name);
    if (!wanted.charset.empty())
        alter += " character set " + wanted.charset;
    if (!wanted.collation.empty())
        alter += " collate " + wanted.collation;
    // Keeps what the creation gave, for the note in case the alter does not help.
    TDatabaseCharset made = out.charset;
    if (Run(c, alter, error))
        ReadDatabaseCharset(c, out.name, out.charset, error);
    // Reached when the defaults still differ, whether the alter failed or had no effect.
    if (!matches()) {
        out.charsetNote = "the server made it " + made.Text() + ", not " + wanted.Text() + " as asked";
        out.origin = TTargetCharsetOrigin::NotAsAsked;
    }
    return true;
}

bool ListViews(MYSQL* conn, const std::string& database, std::vector<std::string>& views, std::string& error)
{
    // Lists only views of exactly this name (binary comparison), in name order. Names are appended
    // to views, which is not cleared first.
    const std::string literal = SqlText(conn, database);
    const std::string sql = "select table_name from information_schema.tables where table_schema = " + literal +
                            " and binary table_schema = binary " + literal +
                            " and table_type = 'VIEW' order by table_name";
    if (mysql_real_query(conn, sql.data(), sql.size()) != 0) {
        error = mysql_error(conn);
        return false;
    }
    MYSQL_RES* res = mysql_store_result(conn);
    if (!res) {
        error = mysql_error(conn);
        return false;
    }
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        unsigned long* lengths = mysql_fetch_lengths(res);
        // Uses the lengths from the result, so a name is kept whole even if it contains a zero
        // byte.
        if (row[0])
            views.emplace_back(row[0], lengths ? lengths[0] : std::strlen(row[0]));
    }
    mysql_free_result(res);
    return true;
}

bool DumpDefinesView(const char* head, size_t size)
{
    static const char kMark[] = "\n/*!50001 VIEW ";
    // Searches the whole text for the marker, which must follow a newline; sizeof - 1 leaves out
    // the terminating zero.
    return std::search(head, head + size, kMark, kMark + sizeof kMark - 1) != head + size;
}
