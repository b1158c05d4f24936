// The settings that decide how a script is read, followed through the SET statements that
// change them: without a server, then against the test server for the facts the unit
// takes from it (sql_mode's text, what a CALL leaves changed).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "mysql_client.h"
#include "script_session_state.h"
#include "test_support.h"

namespace {

// Tokens of a simple statement as the server's lexer gives them: words, '...' and "..."
// strings (doubled quotes, backslash escapes), `names`, punctuation. "..." is a quoted
// name under ANSI_QUOTES. A "?" before a token marks it unsure.
std::vector<TSqlToken> Tokens(const std::string& s, bool ansiQuotes = false)
{
    using K = TSqlToken::TKind;
    std::vector<TSqlToken> tokens;
    // The unsure mark set by a "?" applies only to the next token; it is cleared after each push,
    // so "?'a' 'b'" marks just the first string.
    bool unsure = false;
    for (size_t i = 0; i < s.size();) {
        // The cast to unsigned char keeps isspace and isalnum defined for bytes above 0x7F, which
        // a plain char would pass as negative values.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c)) {
            ++i;
            continue;
        }
        // A "?" never becomes a token itself, so expressions in these tests cannot contain a
        // literal question mark.
        if (c == '?') {
            unsure = true;
            ++i;
            continue;
        }
        TSqlToken t;
        // begin and end are byte offsets into s, with end one past the last byte read. They are
        // all that tells "N'A'" from "N 'A'", since both give the same word and string tokens;
        // only the offsets show whether the two touch.
        t.begin = static_cast<int64_t>(i);
        // Words take digits, '_', '$' and bytes from 0x80 up, so "0x41", "4" and a UTF-8 name each
        // come out as one word token. X'41' comes out as the word X followed by a separate string
        // token.
        if (std::isalnum(c) || c == '_' || c == '$' || c >= 0x80) {
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '$' ||
                                    static_cast<unsigned char>(s[i]) >= 0x80))
                t.text += s[i++];
        } else if (c == '\'' || c == '"' || c == '`') {
            // Backticks always give a quoted name and single quotes always a string. Double quotes
            // give a quoted name only when ansiQuotes is set, so the same text tokenizes
            // differently once a SET has turned ANSI_QUOTES on.
            t.kind = c == '`' || (c == '"' && ansiQuotes) ? K::Quoted : K::String;
            t.quote = static_cast<char>(c);
            // Scanning starts just after the opening quote. The text collects the unquoted
            // content, so 'it''s' yields it's and `a``b` yields a`b.
            for (++i; i < s.size(); ++i) {
                // The doubled-quote test comes before the closing-quote test, so '' inside a
                // literal is read as one quote. At the very end of s, a lone quote closes the
                // literal instead.
                if (s[i] == t.quote && i + 1 < s.size() && s[i + 1] == t.quote)
                    t.text += s[++i];
                else if (s[i] == t.quote)
                    break;
                else if (s[i] == '\\' && t.kind == K::String && i + 1 < s.size())
                    t.text += s[++i];
                else
                    t.text += s[i];
            }
            // This steps past the closing quote. An unterminated literal runs to the end of s and
            // leaves i one past its size, which also ends the outer loop.
            ++i;
        } else {
            // Every other byte is a one-character token, so "@@sql_mode" becomes '@', '@', word
            // and ":=" becomes ':' and '='. The unit reads these sequences itself.
            t.kind = K::Punct;
            t.text = std::string(1, static_cast<char>(c));
            ++i;
        }
        t.end = static_cast<int64_t>(i);
        t.unsure = unsure;
        unsure = false;
        tokens.push_back(t);
    }
    return tokens;
}

// The expression is tokenized with the unit's current ANSI_QUOTES, treating Unknown as off, and
// evaluated over the whole token range [0, size).
TScriptValue Evaluate(const TScriptSessionState& state, const std::string& expression)
{
    const std::vector<TSqlToken> t = Tokens(expression, state.AnsiQuotes() == TTri::Yes);
    return state.Evaluate(t, 0, t.size());
}

// "unknown", "NULL", or the text in quotes.
std::string Describe(const TScriptValue& v)
{
    // known is tested first, so an unknown value describes as "unknown" whatever its null and text
    // hold. Any two unknown values therefore compare equal.
    return !v.known ? "unknown" : v.null ? "NULL" : "'" + v.text + "'";
}

char Letter(TTri t)
{
    return t == TTri::Yes ? 'y' : t == TTri::No ? 'n' : '?';
}

// NO_BACKSLASH_ESCAPES, ANSI_QUOTES and ORACLE as three letters: y, n or ?.
std::string Flags(const TScriptSessionState& state)
{
    return {Letter(state.NoBackslashEscapes()), Letter(state.AnsiQuotes()), Letter(state.OracleMode())};
}

// A MariaDB 10.11 target, or another server of the given version.
TScriptSessionStart Start(const std::string& sqlMode, bool mariadb = true, unsigned long version = 101119)
{
    // version uses mysql_get_server_version's encoding, major*10000 + minor*100 + patch, so 101119
    // is 10.11.19. The global mode is set equal to the session mode, so SET sql_mode = DEFAULT
    // gives back the starting mode.
    TScriptSessionStart s;
    s.mariadb = mariadb;
    s.version = version;
    s.sqlModeKnown = true;
    s.sqlMode = sqlMode;
    s.globalSqlMode = sqlMode;
    return s;
}

// Runs statements on the unit: "SET ..." as run, "MAYBE SET ..." as one that may run,
// "CALL" and "FORGET" as those statements.
void RunStatements(TScriptSessionState& state, const std::vector<std::string>& statements)
{
    for (const std::string& s : statements) {
        // Each statement is tokenized with the ANSI_QUOTES in force after the statements before
        // it. A SET that turns it on changes how the next statement's "..." is read.
        if (s == "CALL")
            state.ForgetAfterCall();
        else if (s == "FORGET")
            state.Forget();
        else if (s.rfind("MAYBE ", 0) == 0)
            state.ApplyMaybeSet(Tokens(s.substr(6), state.AnsiQuotes() == TTri::Yes));
        else
            EXPECT_TRUE(state.ApplySet(Tokens(s, state.AnsiQuotes() == TTri::Yes))) << s;
    }
}

// One case runs its statements on a fresh unit and then checks both Flags() and one evaluated
// expression. start defaults to a session in STRICT_TRANS_TABLES; a case can replace it, as the
// other-server cases do.
struct SessionCase {
    const char* name;
    std::vector<std::string> statements;
    const char* flags;       // Flags() after them
    const char* expression;  // evaluated after them
    const char* value;       // Describe() of it
    TScriptSessionStart start = Start("STRICT_TRANS_TABLES");
};

void ExpectSessions(const std::vector<SessionCase>& cases)
{
    for (const SessionCase& c : cases) {
        // A new unit for each case, so no statement from an earlier case carries over.
        TScriptSessionState state(c.start);
        RunStatements(state, c.statements);
        EXPECT_EQ(Flags(state), c.flags) << c.name;
        EXPECT_EQ(Describe(Evaluate(state, c.expression)), c.value) << c.name;
    }
}

}  // namespace

// sql_mode set from literals, names and the expressions scripts save and restore it with,
// in the server's own text.
TEST(ScriptSessionState, FollowsSqlModeThroughWhatScriptsWrite)
{
    // Take the REPLACE row. The mode 'ONLY_FULL_GROUP_BY,NO_BACKSLASH_ESCAPES' loses its first
    // name, and the server takes the leftover ',NO_BACKSLASH_ESCAPES' with the empty entry
    // dropped. Removing NO_BACKSLASH_ESCAPES from the stored text then leaves '' and not ','. By
    // the same rule, ',ansi_quotes,,ANSI_QUOTES, ' ends as one 'ANSI_QUOTES'.
    ExpectSessions({
        {"the session's own mode", {}, "nnn", "@@sql_mode", "'STRICT_TRANS_TABLES'"},
        {"a literal", {"SET sql_mode='NO_BACKSLASH_ESCAPES'"}, "ynn", "@@sql_mode", "'NO_BACKSLASH_ESCAPES'"},
        {"any case, repeated, empty entries, blanks at the end",
         {"SET SESSION sql_mode = ',ansi_quotes,,ANSI_QUOTES, '"}, "nyn", "@@session.sql_mode", "'ANSI_QUOTES'"},
        {"a combination as a name, with its parts",
         {"SET @@sql_mode = ansi"}, "nyn", "@@sql_mode", "'REAL_AS_FLOAT,PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ANSI'"},
        {"ORACLE", {"SET sql_mode = `oracle`"}, "nyy", "@@local.sql_mode",
         "'PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ORACLE,NO_KEY_OPTIONS,NO_TABLE_OPTIONS,NO_FIELD_OPTIONS,"
         "NO_AUTO_CREATE_USER,SIMULTANEOUS_ASSIGNMENT'"},
        {"in the server's order",
         {"SET sql_mode = 'NO_BACKSLASH_ESCAPES,traditional,REAL_AS_FLOAT'"}, "ynn", "@@sql_mode",
         "'REAL_AS_FLOAT,NO_BACKSLASH_ESCAPES,STRICT_TRANS_TABLES,STRICT_ALL_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,"
         "ERROR_FOR_DIVISION_BY_ZERO,TRADITIONAL,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION'"},
        {"adjacent literals and introducers", {"SET sql_mode = _utf8mb4'NO_BACKSLASH' '_ESCAPES'"}, "ynn",
         "N'A' 'B'", "'AB'"},
        {"a parenthesised value", {"SET sql_mode = ((('ANSI_QUOTES')))"}, "nyn", "(SELECT @@sql_mode)", "'ANSI_QUOTES'"},
        {"saved and set back as mysqldump does",
         {"SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_BACKSLASH_ESCAPES'", "SET SQL_MODE=@OLD_SQL_MODE"}, "nnn",
         "@OLD_SQL_MODE", "'STRICT_TRANS_TABLES'"},
        {"a desktop client's export end",
         {"SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_BACKSLASH_ESCAPES'", "SET SQL_MODE=IFNULL(@OLD_SQL_MODE, '')"},
         "nnn", "@@sql_mode", "'STRICT_TRANS_TABLES'"},
        {"the export end without its start: a variable never set is NULL",
         {"SET sql_mode = 'NO_BACKSLASH_ESCAPES'", "SET SQL_MODE=IFNULL(@OLD_SQL_MODE, '')"}, "nnn", "@@sql_mode", "''"},
        {"a mode taken out by REPLACE in a subquery",
         {"SET sql_mode = 'ONLY_FULL_GROUP_BY,NO_BACKSLASH_ESCAPES'",
          "SET sql_mode = (SELECT REPLACE(@@sql_mode, 'ONLY_FULL_GROUP_BY', ''))"},
         "ynn", "REPLACE(@@sql_mode, 'NO_BACKSLASH_ESCAPES', '')", "''"},
        {"REPLACE leaves the commas", {"SET sql_mode = 'ONLY_FULL_GROUP_BY,ANSI_QUOTES'"}, "nyn",
         "REPLACE(@@sql_mode, 'ONLY_FULL_GROUP_BY', '')", "'ANSI_QUOTES,'"},
        {"a mode added by CONCAT", {"SET sql_mode = CONCAT(@@sql_mode, ',ANSI_QUOTES')"}, "nyn", "@@sql_mode",
         "'ANSI_QUOTES,STRICT_TRANS_TABLES'"},
        {"CONCAT_WS skips NULL, COALESCE takes the first value",
         {"SET sql_mode = CONCAT_WS(',', @never, COALESCE(NULL, @nor, 'NO_BACKSLASH_ESCAPES'), NULL, 'ANSI_QUOTES')"},
         "yyn", "CONCAT('a', NULL)", "NULL"},
        {":= assigns as = does",
         {"SET @m := @@SESSION.sql_mode, sql_mode := 'NO_BACKSLASH_ESCAPES'"}, "ynn", "@m", "'STRICT_TRANS_TABLES'"},
        {"and the value saved by := sets the mode back",
         {"SET @m := @@SESSION.sql_mode, sql_mode := 'NO_BACKSLASH_ESCAPES'", "SET sql_mode := @m"}, "nnn",
         "@@sql_mode", "'STRICT_TRANS_TABLES'"},
        {"all values are taken before any is set",
         {"SET sql_mode = 'ANSI_QUOTES', @m = @@sql_mode"}, "nyn", "@m", "'STRICT_TRANS_TABLES'"},
        {"SET NAMES with other items", {"SET NAMES utf8mb4, sql_mode = 'ANSI_QUOTES'"}, "nyn", "@@sql_mode",
         "'ANSI_QUOTES'"},
        {"DEFAULT is the global mode", {"SET sql_mode = 'ANSI_QUOTES'", "SET sql_mode = DEFAULT"}, "nnn", "@@sql_mode",
         "'STRICT_TRANS_TABLES'"},
        {"SET GLOBAL changes what DEFAULT gives",
         {"SET GLOBAL sql_mode = 'NO_BACKSLASH_ESCAPES'", "SET sql_mode = DEFAULT"}, "ynn", "@@global.sql_mode",
         "'NO_BACKSLASH_ESCAPES'"},
        {"a global mode not followed", {"SET @@global.sql_mode = @@global.max_connections", "SET sql_mode = DEFAULT"},
         "???", "@@global.sql_mode", "unknown"},
        {"the global DEFAULT is not known", {"SET GLOBAL sql_mode = DEFAULT", "SET sql_mode = @@global.sql_mode"},
         "???", "@@sql_mode", "unknown"},
        {"EMPTY_STRING_IS_NULL makes '' NULL", {"SET sql_mode = 'EMPTY_STRING_IS_NULL'"}, "nnn",
         "IFNULL(@never, '')", "NULL"},
        {"ORACLE takes NULL for '' in CONCAT", {"SET sql_mode = 'ORACLE'"}, "nyy", "CONCAT('a', NULL)", "unknown"},
        {"and is as any mode without NULL", {"SET sql_mode = 'ORACLE'"}, "nyy", "CONCAT('a', 'b')", "'ab'"},
        {"hexadecimal and bit literals are text", {"SET sql_mode = X'414E5349'"}, "nyn",
         "CONCAT(0x41, x'42', 0b1000011, B'01000100', _latin1 0x45, _binary b'1000110', 0x747)", "'ABCDEF\x07G'"},
    });
}

// Whatever the server may refuse or compute otherwise leaves what it sets unknown; what it
// does not touch stays known.
TEST(ScriptSessionState, WhatCannotBeFollowedIsUnknown)
{
    ExpectSessions({
        {"an unknown mode name", {"SET sql_mode = 'ANSI_QUOTES'", "SET sql_mode = 'NO_SUCH_MODE'"}, "???",
         "@@sql_mode", "unknown"},
        {"a blank before a name", {"SET sql_mode = ' ANSI_QUOTES'"}, "???", "@@sql_mode", "unknown"},
        {"NULL", {"SET sql_mode = NULL"}, "???", "@@sql_mode", "unknown"},
        {"a variable never set", {"SET sql_mode = @never"}, "???", "@never", "NULL"},
        {"a number", {"SET sql_mode = 4"}, "???", "@@sql_mode", "unknown"},
        {"another function", {"SET sql_mode = LOWER('ANSI')"}, "???", "@@sql_mode", "unknown"},
        {"0X is no hexadecimal literal", {"SET sql_mode = 0X414E5349"}, "???", "@@sql_mode", "unknown"},
        {"X'' needs whole bytes", {"SET sql_mode = X'414E534'"}, "???", "@@sql_mode", "unknown"},
        {"N needs its quote at once", {"SET sql_mode = N 'ANSI'"}, "???", "@@sql_mode", "unknown"},
        {"a name is no value of a user variable", {"SET @v = ansi"}, "nnn", "@v", "unknown"},
        {"an unsure token", {"SET @v = 'x'", "SET @v = ?'a\\b'"}, "nnn", "@v", "unknown"},
        {"an unsure value of sql_mode", {"SET sql_mode = ?'NO_BACKSLASH_ESCAPES'"}, "???", "@@sql_mode", "unknown"},
        {"an unsure name forgets all", {"SET @v = 'x'", "SET ?`sql_mode` = 'ANSI'"}, "???", "@v", "unknown"},
        {"a refused statement sets nothing", {"SET @a = 'x'", "SET @a = 'y', sql_mode = 'NO_SUCH_MODE'"}, "???", "@a",
         "unknown"},
        {"what is the same either way stays known", {"SET @a = 'x'", "SET @a = 'x', sql_mode = 'NO_SUCH_MODE'"},
         "???", "@a", "'x'"},
        {"another variable may be refused with it", {"SET sql_mode = 'ANSI_QUOTES', time_zone = '+00:00'"}, "???",
         "@@sql_mode", "unknown"},
        {"a := inside a value assigns its variable", {"SET @a = 'x'", "SET @b = (@a := 'y')"}, "nnn", "@a", "unknown"},
        {"and leaves the others", {"SET @a = 'x'", "SET @b = (@c := 'y')"}, "nnn", "@a", "'x'"},
        {"a := of what is not a user variable forgets them all", {"SET @a = 'x'", "SET @b = (x := 'y')"}, "nnn", "@a",
         "unknown"},
        {"a SET that may run", {"SET @a = 'x', @b = 'y'", "MAYBE SET @a = 'x', sql_mode = 'ANSI'"}, "???", "@a",
         "unknown"},
        {"leaves what it does not assign", {"SET @a = 'x', @b = 'y'", "MAYBE SET @a = 'z', NEW.c = 1, d = 2"}, "nnn",
         "@b", "'y'"},
        {"a CALL leaves user variables changed", {"SET @a = 'x'", "CALL"}, "nnn", "@a", "unknown"},
        {"and the global mode", {"SET sql_mode = 'ANSI_QUOTES'", "CALL", "SET sql_mode = DEFAULT"}, "???", "@@sql_mode",
         "unknown"},
        {"but not the session's mode", {"SET sql_mode = 'NO_BACKSLASH_ESCAPES'", "CALL"}, "ynn", "@@sql_mode",
         "'NO_BACKSLASH_ESCAPES'"},
        {"after a CALL a variable never set is unknown", {"CALL", "SET SQL_MODE=IFNULL(@OLD_SQL_MODE, '')"}, "???",
         "@OLD_SQL_MODE", "unknown"},
        {"a variable set after that is known", {"FORGET", "SET @a = 'x'"}, "???", "CONCAT(@a, 'y')", "'xy'"},
        {"an assignment of a scope not followed", {"SET @@persist.sql_mode = 'ANSI'"}, "???", "@@sql_mode", "unknown"},
    });
}

// On a server other than MariaDB the mode's flags come from the names every version of it
// takes; its text is known only as the server reported it.
TEST(ScriptSessionState, FollowsOtherServersByTheFlagsAlone)
{
    // In the encoding of Start, 80036 is 8.0.36 and 50744 is 5.7.44. Both sessions start from the
    // same two-name mode.
    const TScriptSessionStart mysql8 = Start("ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES", false, 80036);
    const TScriptSessionStart mysql57 = Start("ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES", false, 50744);
    // After a literal the flags are known but the mode's text is not. The text is known again only
    // when the value set back is the text the server reported, as in the IFNULL row.
    ExpectSessions({
        {"a literal", {"SET sql_mode = 'NO_BACKSLASH_ESCAPES,ANSI'"}, "yyn", "@@sql_mode", "unknown", mysql8},
        {"the reported text set back unchanged",
         {"SET @s = @@sql_mode", "SET sql_mode = 'ANSI_QUOTES'", "SET sql_mode = IFNULL(@s, '')"}, "nnn", "@@sql_mode",
         "'ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES'", mysql8},
        {"a mode MySQL 8.0 dropped", {"SET sql_mode = 'ORACLE'"}, "???", "@@sql_mode", "unknown", mysql8},
        {"which MySQL 5.7 takes", {"SET sql_mode = 'ORACLE'"}, "nyy", "@@sql_mode", "unknown", mysql57},
        {"a mode set as text", {"SET sql_mode = 'ANSI_QUOTES'", "SET sql_mode = REPLACE(@@sql_mode, 'ANSI_QUOTES', '')"},
         "???", "@@sql_mode", "unknown", mysql8},
        {"empty entries", {"SET sql_mode = 'ANSI_QUOTES,'"}, "???", "@@sql_mode", "unknown", mysql8},
    });
}

// The session's character set through SET NAMES, character_set_client and its saved value.
TEST(ScriptSessionState, FollowsTheSessionsCharacterSet)
{
    // server is the ServerCharset() expected after the statements. The rows show that a CALL
    // leaves the SET NAMES of the caller in place and that SET GLOBAL leaves the session's
    // character set unchanged.
    struct Case {
        const char* name;
        std::vector<std::string> statements;
        TScriptCharset server;
    } cases[] = {
        {"SET NAMES", {"SET NAMES sjis"}, TScriptCharset::Sjis},
        {"saved and set back", {"SET @cs = @@character_set_client", "SET character_set_client = big5",
                                "SET character_set_client = @cs"}, TScriptCharset::Plain},
        {"CHARACTER SET", {"SET CHARACTER SET 'gbk'"}, TScriptCharset::Gbk},
        {"DEFAULT", {"SET NAMES DEFAULT"}, TScriptCharset::Unknown},
        {"a name the server refuses", {"SET character_set_client = 'ucs2'"}, TScriptCharset::Unknown},
        {"a collation the server may refuse", {"SET NAMES sjis", "SET NAMES latin1 COLLATE latin1_bin"},
         TScriptCharset::Unknown},
        {"which does not matter when the set stays", {"SET NAMES utf8mb4 COLLATE utf8mb4_bin"}, TScriptCharset::Plain},
        {"a SET that may run", {"MAYBE SET NAMES latin1"}, TScriptCharset::Unknown},
        {"a CALL sets it back", {"SET NAMES sjis", "CALL"}, TScriptCharset::Sjis},
        {"the global one is not the session's", {"SET GLOBAL character_set_client = big5"}, TScriptCharset::Plain},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty sql_mode, so backslash escapes and "..." strings read as
        // the server's default reading.
        TScriptSessionState state(Start(""));
        RunStatements(state, c.statements);
        EXPECT_EQ(state.ServerCharset(), c.server) << c.name;
    }
}

// A part of a statement, as PREPARE ... FROM and EXECUTE IMMEDIATE give it.
TEST(ScriptSessionState, EvaluatesAPartOfAStatement)
{
    TScriptSessionState state(Start(""));
    RunStatements(state, {"SET @q = CONCAT('USE ', 'other')"});
    // The tokens are PREPARE, s, FROM, '@', q, so the range from index 3 to the end is "@q".
    const std::vector<TSqlToken> prepare = Tokens("PREPARE s FROM @q");
    EXPECT_EQ(Describe(state.Evaluate(prepare, 3, prepare.size())), "'USE other'");
    const std::vector<TSqlToken> immediate = Tokens("EXECUTE IMMEDIATE CONCAT(@q, ';') USING 1");
    // Indices 2 to 9 cover CONCAT ( @ q , ';' ), stopping before USING. So the value is the text
    // of @q with ';' appended.
    EXPECT_EQ(Describe(state.Evaluate(immediate, 2, 9)), "'USE other;'");
    // Running to the end takes in "USING 1" as well, which makes the whole range no value the unit
    // can give, so it is unknown.
    EXPECT_EQ(Describe(state.Evaluate(immediate, 2, immediate.size())), "unknown");
}

namespace {

// A connection to the test server and a unit that starts from its session.
class SessionAgainstServer {
public:
    explicit SessionAgainstServer(const MySqlTestServer& server)
    {
        // A failed connection is reported with EXPECT and not ASSERT, so the object is still
        // built; each test checks Connected() before using it.
        MYSQL_CONN_INFO login = TestServerLogin(server);
        conn_.reset(ConnectMySql(login));
        EXPECT_TRUE(conn_) << login.error;
    }
    bool Connected() const { return conn_ != nullptr; }
    MYSQL* Connection() const { return conn_.get(); }

    // What the server gives as the first value of a statement's answer; unknown when it
    // refuses the statement.
    TScriptValue Value(const std::string& sql)
    {
        TScriptValue v;
        // A refused statement returns v as it was built, before known is set.
        if (mysql_query(conn_.get(), sql.c_str()) != 0)
            return v;
        v.known = true;
        // A statement with no result set, such as SET or CREATE, sets only known. The callers read
        // only .known from those statements.
        if (MYSQL_RES* res = mysql_store_result(conn_.get())) {
            MYSQL_ROW row = mysql_fetch_row(res);
            // No row at all and a NULL first column both count as NULL.
            v.null = !row || !row[0];
            // Taking the reported length keeps every byte, including zero bytes and control bytes
            // such as the \x07 a hexadecimal literal can give.
            v.text = row && row[0] ? std::string(row[0], mysql_fetch_lengths(res)[0]) : "";
            mysql_free_result(res);
        }
        return v;
    }

    // This reads the session and global modes as the server holds them at the moment of the call.
    // A test must therefore run its preparing SET before building a unit from it.
    TScriptSessionStart Start()
    {
        TScriptSessionStart s;
        s.mariadb = true;
        s.version = mysql_get_server_version(conn_.get());
        s.sqlMode = Value("SELECT @@session.sql_mode").text;
        s.globalSqlMode = Value("SELECT @@global.sql_mode").text;
        s.sqlModeKnown = true;
        return s;
    }

private:
    MySqlHandle conn_;
};

}  // namespace

// The text MariaDB gives sql_mode for every mode's name, the combinations and lists of
// them, and for the expressions scripts change it with: where the unit claims to know
// the mode, it is the server's, flags and all; a value the server takes is known.
TEST(ScriptSessionStateMariaDb, SqlModeIsTheServers)
{
    MySqlTestServer server;
    REQUIRE_MARIADB(server);
    SessionAgainstServer s(server);
    ASSERT_TRUE(s.Connected());
    // enum_value_list holds every sql_mode name the server takes, separated by commas.
    const TScriptValue names =
        s.Value("SELECT enum_value_list FROM information_schema.system_variables WHERE variable_name = 'SQL_MODE'");
    ASSERT_TRUE(names.known && !names.null);
    struct Case {
        std::string from;  // the mode before
        std::string value;
        bool followed;     // the unit knows what it gives
    };
    std::vector<Case> cases;
    // Every name at once, last first: the server's order.
    std::string all;
    // The loop runs while b <= size so the last name, which has no comma after it, is taken too.
    // After it, b becomes size + 1 and the loop ends.
    for (size_t b = 0; b <= names.text.size();) {
        size_t e = names.text.find(',', b);
        e = e == std::string::npos ? names.text.size() : e;
        const std::string name = names.text.substr(b, e - b);
        // Each name is tried twice: as a quoted literal from an empty mode, and lower-cased
        // without quotes from NO_BACKSLASH_ESCAPES. The expected flags come from the mode after
        // the SET, so a flag kept from the mode before would fail.
        cases.push_back({"", "'" + name + "'", true});
        std::string lower = name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        cases.push_back({"NO_BACKSLASH_ESCAPES", lower, true});
        // Prepending builds the list in reverse: names A, B, C give "C,B,A".
        all = name + (all.empty() ? "" : ",") + all;
        b = e + 1;
    }
    cases.push_back({"", "'" + all + "'", true});
    // from is the mode set before the value is tried, and the last field says whether the unit
    // must know the mode afterwards. The false rows are ones like a leading blank, an unknown
    // name, or adjacent literals that join into one.
    const std::vector<Case> more = {
        {"", "'TRADITIONAL,ANSI'", true},
        {"", "'oracle,no_backslash_escapes,MSSQL'", true},
        {"", "'ANSI_QUOTES,,ansi_quotes, '", true},
        {"", "','", true},
        {"", "''", true},
        {"", "' ANSI_QUOTES'", false},
        {"", "'ANSI_QUOTES ,IGNORE_SPACE'", false},
        {"", "'NO_SUCH_MODE'", false},
        {"", "'ANSI' 'QUOTES'", false},
        {"", "_utf8mb4'ANSI_' 'QUOTES'", true},
        {"", "N'db2'", true},
        {"", "0x414E53495F51554F544553", true},
        {"", "X'6e6f5f6261636b736c6173685f65736361706573'", true},
        {"", "_latin1 0x4D5353514C", true},
        {"", "b'0100000101001110010100110100100101011111010100010101010101001111010101000100010101010011'", true},
        {"", "0b1000001010011100101001101001001", true},
        {"", "X''", true},
        {"", "CONCAT('ANSI', 0x5F51554F544553)", true},
        {"", "NULL", false},
        {"STRICT_TRANS_TABLES,ONLY_FULL_GROUP_BY,NO_ENGINE_SUBSTITUTION", "REPLACE(@@sql_mode, 'ONLY_FULL_GROUP_BY', '')", true},
        {"ONLY_FULL_GROUP_BY", "(SELECT REPLACE(@@sql_mode, 'ONLY_FULL_GROUP_BY', ''))", true},
        {"ONLY_FULL_GROUP_BY,ANSI_QUOTES", "REPLACE(@@sql_mode, 'ONLY_FULL_GROUP_BY', '')", true},
        {"ONLY_FULL_GROUP_BY,ANSI_QUOTES", "REPLACE(@@sql_mode, 'only_full_group_by', '')", true},
        {"ANSI", "CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')", true},
        {"ANSI", "CONCAT_WS(',', 'TRADITIONAL', @never_set, @@session.sql_mode)", true},
        {"ANSI", "IFNULL(@never_set, '')", true},
        {"NO_BACKSLASH_ESCAPES", "COALESCE(NULL, @@local.sql_mode)", true},
        {"NO_BACKSLASH_ESCAPES", "REPLACE(@@global.sql_mode, 'STRICT_TRANS_TABLES', 'ANSI_QUOTES')", true},
        {"EMPTY_STRING_IS_NULL", "CONCAT('ANSI', '')", false},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    for (const Case& c : cases) {
        SCOPED_TRACE("from '" + c.from + "', " + c.value);
        // The server's mode is set first and the unit is built from it afterwards, so both start
        // from the same text.
        ASSERT_TRUE(s.Value("SET sql_mode = '" + c.from + "'").known);
        TScriptSessionState state(s.Start());
        const TScriptValue server = s.Value("SELECT " + c.value);
        const TScriptValue unit = Evaluate(state, c.value);
        // The unit may leave a value unknown. When it claims a value, the value must be exactly
        // the server's, NULL included.
        if (unit.known) {
            EXPECT_EQ(Describe(unit), Describe(server));
        }
        const std::string set = "SET sql_mode = " + c.value;
        // taken records whether the server accepted the statement. ApplySet's own result is
        // ignored, because some rows are refused on purpose.
        const bool taken = s.Value(set).known;
        state.ApplySet(Tokens(set));
        const TScriptValue mode = s.Value("SELECT @@sql_mode");
        const TScriptValue followed = Evaluate(state, "@@sql_mode");
        EXPECT_EQ(followed.known, c.followed);
        if (!taken) {
            EXPECT_FALSE(followed.known) << "refused by the server";
        }
        if (followed.known) {
            EXPECT_EQ(Describe(followed), Describe(mode));
            // Wrapping the mode in commas matches whole names only. ",ANSI_QUOTES," contains
            // ",ANSI_QUOTES," but not ",ANSI,".
            auto has = [&](const char* m) { return ("," + mode.text + ",").find(std::string(",") + m + ",") != std::string::npos; };
            // A known mode must give definite flags, never Unknown, each matching whether its name
            // is in the server's text.
            EXPECT_EQ(state.NoBackslashEscapes(), has("NO_BACKSLASH_ESCAPES") ? TTri::Yes : TTri::No);
            EXPECT_EQ(state.AnsiQuotes(), has("ANSI_QUOTES") ? TTri::Yes : TTri::No);
            EXPECT_EQ(state.OracleMode(), has("ORACLE") ? TTri::Yes : TTri::No);
        }
    }
}

// What a CALL leaves changed in the caller's session: the unit forgets exactly the
// settings the server does not set back when the procedure returns.
TEST(ScriptSessionStateMariaDb, CallLeavesWhatTheServerLeaves)
{
    MySqlTestServer server;
    REQUIRE_MARIADB(server);
    MySqlCleanup cleanup(server);
    SessionAgainstServer s(server);
    ASSERT_TRUE(s.Connected());
    // The process id makes the database name differ between test processes that run at once.
    const std::string db = cleanup.Database("ss" + std::to_string(getpid()) + "_call");
    ASSERT_TRUE(s.Value("CREATE DATABASE `" + db + "`").known);
    // The procedure changes all three kinds of setting the test checks: sql_mode, the client
    // character set, and a user variable.
    ASSERT_TRUE(s.Value("CREATE PROCEDURE `" + db + "`.p() BEGIN SET sql_mode = 'NO_BACKSLASH_ESCAPES,ANSI_QUOTES'; "
                        "SET NAMES sjis; SET character_set_client = big5; SET @u = 'changed'; END")
                    .known);
    const std::vector<std::string> before = {"SET sql_mode = 'STRICT_ALL_TABLES'", "SET NAMES latin1",
                                             "SET @u = 'before'"};
    // The unit is built from the server's session before the statements. Each statement then runs
    // on the server and on the unit, so both stay in step.
    TScriptSessionState state(s.Start());
    for (const std::string& sql : before) {
        ASSERT_TRUE(s.Value(sql).known) << sql;
        ASSERT_TRUE(state.ApplySet(Tokens(sql)));
    }
    // These values are taken before the CALL. Comparing against them shows which settings the
    // server put back when the procedure returned.
    const TScriptValue modeBefore = s.Value("SELECT @@sql_mode");
    const TScriptValue charsetBefore = s.Value("SELECT @@character_set_client");
    const TScriptValue userBefore = s.Value("SELECT @u");
    ASSERT_TRUE(s.Value("CALL `" + db + "`.p()").known);
    state.ForgetAfterCall();

    const TScriptValue mode = s.Value("SELECT @@sql_mode");
    const TScriptValue followedMode = Evaluate(state, "@@sql_mode");
    // The unit must know the mode exactly when the server left it as it was. A mode known while
    // the server kept the procedure's mode fails, and so does one forgotten although the server
    // restored it.
    EXPECT_EQ(followedMode.known, Describe(mode) == Describe(modeBefore)) << Describe(mode);
    if (followedMode.known) {
        EXPECT_EQ(Describe(followedMode), Describe(mode));
    }
    // The flags follow the same rule: they are known only where the mode is unchanged.
    EXPECT_EQ(state.NoBackslashEscapes() != TTri::Unknown, Describe(mode) == Describe(modeBefore));

    const TScriptValue charset = s.Value("SELECT @@character_set_client");
    // The session was latin1 before the CALL, which the unit follows as Plain. So it must still
    // report Plain exactly when the server's character set is the one from before.
    EXPECT_EQ(state.ServerCharset() == TScriptCharset::Plain, Describe(charset) == Describe(charsetBefore))
        << Describe(charset);

    const TScriptValue user = s.Value("SELECT @u");
    const TScriptValue followedUser = Evaluate(state, "@u");
    // The procedure set @u to 'changed' and the server keeps that after returning. The unit must
    // therefore leave @u unknown.
    EXPECT_EQ(followedUser.known, Describe(user) == Describe(userBefore)) << Describe(user);
}
