#pragma once
#include <functional>
#include <string>
#include <vector>

#include "mysql_client.h"

// Getting a target database ready before a restore or a synchronisation writes into it:
// connect, list the databases, find the database by the server's letter-case rule, drop it
// when asked, create it when missing with the character set it should have.

// A database's default character set and collation; empty: the server's default.
struct TDatabaseCharset {
    std::string charset;
    std::string collation;
    bool Empty() const { return charset.empty() && collation.empty(); }
    // "utf8mb4 / utf8mb4_general_ci", "" when empty.
    std::string Text() const;
};

// The default character set and collation of a database, by its exact name. False (and
// error) when the server cannot tell, or has no such database.
bool ReadDatabaseCharset(MYSQL* conn, const std::string& database, TDatabaseCharset& charset, std::string& error);

// Whether two names on a server are the same database or table: exactly, or without
// regard to letter case when the server ignores it.
bool SameServerName(const std::string& a, const std::string& b, bool ignoresCase);

enum class TTargetStep { None, Connect, List, Drop, Create };

// Where the new or kept database's character set came from.
enum class TTargetCharsetOrigin {
    Existing,       // the database was there and is kept as it is
    KeptFromTarget, // dropped and made again with the defaults it had
    Requested,      // made with the defaults the caller asked for (the source's)
    ServerDefault,  // made with the server's defaults
    NotAsAsked,     // the server made it with other defaults than asked for
};

struct TTargetRequest {
    std::string database;
    bool dropFirst = false;   // drop an existing database first (and make it again)
    TDatabaseCharset wanted;  // for a database made new; empty: the server's default
};

struct TTargetOutcome {
    TTargetStep failed = TTargetStep::None;  // the step that failed
    std::string error;                       // its reason
    std::string dropError;                   // a drop that failed; the work went on
    std::string charsetNote;                 // why the wanted defaults were not taken
    std::string name;                        // the database as the server has it
    bool ignoresCase = false;                // the server's letter-case rule
    bool existed = false;                    // listed when the list was read
    bool dropped = false;
    bool created = false;                    // this call made the database
    TDatabaseCharset charset;                // its defaults now ("" when unknown)
    TTargetCharsetOrigin origin = TTargetCharsetOrigin::Existing;
};

// Progress of the connection: (Connect, false) before connecting, (Connect, true) when
// connected, (List, false) and (List, true) around the reading of the database list.
using TTargetProgress = std::function<void(TTargetStep step, bool done)>;

// Makes sure `request.database` is there on the server and ready for writing.
// - `conn` without a connection: connects with `info` and reads the server's databases
//   into `databases` (a failure leaves `conn` empty). With one: `databases` is the list
//   read when it was made, and later creations or drops are not in it.
// - The database is looked up by the server's letter-case rule (lower_case_table_names):
//   on a server that keeps case apart "Shop" is not "shop".
// - dropFirst: an existing database is dropped and made again with `wanted`, or with
//   the defaults it had when `wanted` is empty.
// - A missing database is made with `wanted` (the server's defaults when empty or when
//   the server does not know them, said in charsetNote).
// - A database made with other defaults than asked for (another program at work on the
//   same name) is altered to them; when that fails too, charsetNote says so.
// False when the database is not there afterwards (outcome.failed and error say why).
bool PrepareTargetDatabase(const MYSQL_CONN_INFO& info, MySqlHandle& conn, std::vector<std::string>& databases,
                           const TTargetRequest& request, TTargetOutcome& outcome,
                           const TTargetProgress& progress = nullptr);

// The report's words for where a target's defaults came from.
const char* TargetCharsetOriginText(TTargetCharsetOrigin origin);

// The views of a database (exact name), in the server's order.
bool ListViews(MYSQL* conn, const std::string& database, std::vector<std::string>& views, std::string& error);

// Whether a table's dump defines a view (mysqldump writes "/*!50001 VIEW" at a line's
// start only for one); `head` is the start of the dump.
bool DumpDefinesView(const char* head, size_t size);
