#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_script_reader.h"
#include "script_session_state.h"
#include "server_statement_lexer.h"
#include "server_statement_structure.h"
#include "target_db.h"

// Reads a SQL script the way the mysql program (run as the restore runs it: batch mode,
// "--comments") and then the server read it, and chooses what the restore turns or
// refuses. The client's line reading (TClientScriptReader), the server's reading of a
// query (TServerStatementLexer, TServerStatementStructure) and the session's settings
// (TScriptSessionState) are units of their own; this one decides.
//
// Contract:
// - It finds the statements that select, make, drop or alter a database and run now: USE
//   (also the client's own "use db" line), CREATE, DROP and ALTER DATABASE or SCHEMA.
// - It refuses the script (Refusal) where the client and the server could read it apart,
//   where the client would do what a restore must not (see TClientScriptReader), where a
//   database statement runs at once inside a compound statement or through PREPARE or
//   EXECUTE IMMEDIATE with a text the reading knows, or where a database statement
//   shares its query with others. The first place that goes wrong is the one named.
// - What a body of a routine, trigger or event holds is stored, not run: it neither
//   refuses nor changes what the reading knows, except that a trigger's or function's
//   assignments to user variables are forgotten, and that the quoting flags a routine's
//   sql_mode may leave the client with are followed apart from the server's.
// - A restore reads the whole script before anything is written and feeds it only when
//   it was not refused; what TScriptTargetRewriter then changes is named here, nothing
//   else.
class TScriptDatabaseStatements : private IClientScriptSink {
public:
    enum class TKind { Use, Create, Drop, Alter };

    struct TStatement {
        TKind kind;
        // What leaving the statement out cuts: from where the client's query holding it
        // begins (blanks and comments before it included) to past its delimiter and what
        // the client sends with that; the line of the client's "use" command.
        int64_t begin = 0;
        int64_t end = 0;
        // The database name as written (quotes included); -1 when the statement names none.
        int64_t nameBegin = -1;
        int64_t nameEnd = -1;
        std::string name;  // unquoted
    };

    struct TRefusal {
        int64_t offset = -1;  // in the script
        std::string reason;   // read before " at offset N"
    };

    explicit TScriptDatabaseStatements(const TScriptSessionStart& start = {});
    ~TScriptDatabaseStatements();
    // Its parts call it back: it stays where it was made.
    TScriptDatabaseStatements(const TScriptDatabaseStatements&) = delete;
    TScriptDatabaseStatements& operator=(const TScriptDatabaseStatements&) = delete;

    // Reads the script's next bytes.
    void Scan(const char* data, size_t size);
    // The end of the script.
    void Finish();

    bool Refused() const override { return refusal_.offset >= 0; }
    const TRefusal& Refusal() const { return refusal_; }

    const std::vector<TStatement>& Statements() const { return statements_; }
    // Text that lies between two statements (blanks and comments) and that the client,
    // keeping comments, would put in front of a command of its own on the next line, where
    // the command would then not be seen: left out when the script is fed.
    const std::vector<std::pair<int64_t, int64_t>>& LeftOut() const { return leftOut_; }
    // The names of the databases the statements name, each once, in the script's order.
    std::vector<std::string> Databases() const;
    // The defaults the mysql program would leave on the database the script uses when it
    // first makes an object or writes a row: the one its last USE before then names, else
    // the one made last, as the last CREATE DATABASE of it (after a DROP) made it. Empty
    // when the script does not make that database before then. (ALTER DATABASE goes to
    // the target as it stands and needs nothing here.)
    TDatabaseCharset CreatedCharset() const;
    // The script's first bytes (up to 64 KiB).
    const std::string& Head() const;

private:
    // What the client does with the script.
    void QueryText(const unsigned char* p, size_t n, int64_t offset) override;
    void QuerySent(int64_t begin, int64_t delimBegin, int64_t end, bool trailing) override;
    void CommentSent() override;
    void QueryDropped(int64_t begin, int64_t end) override;
    void ClientUse(const std::string& name, int64_t begin, int64_t nameBegin, int64_t end, bool trailing) override;
    void QueryExtended(int64_t end) override;
    void CharsetCommand(const std::string& name) override;
    TTri ClientNoBackslashEscapes() const override;
    TTri ClientAnsiQuotes() const override;
    TScriptCharset ClientCharset() const override;
    void Refuse(int64_t offset, const std::string& reason) override;

    struct TStatementReceiver : IStatementSink {
        explicit TStatementReceiver(TScriptDatabaseStatements& o) : owner(o) {}
        void Statement(const TReadStatement& statement) override;
        TScriptDatabaseStatements& owner;
    };
    struct TPrepared {
        bool known = false;
        std::string text;
    };
    void Classify(const TReadStatement& statement);
    void RefreshClientView();
    void NoteBodyModes(const std::vector<TSqlToken>& tokens);
    void StaleClientFlags(const std::vector<TSqlToken>& tokens);
    void ClassifyDatabaseStatement(const TReadStatement& statement);
    void Dynamic(const TReadStatement& statement);
    bool CheckDynamic(const std::string& text, int64_t at, const char* via, TStatementRun run);

    std::unique_ptr<TScriptSessionState> session_;
    std::unique_ptr<TStatementReceiver> receiver_;
    std::unique_ptr<TServerStatementStructure> structure_;
    std::unique_ptr<TServerStatementLexer> lexer_;
    std::unique_ptr<TClientScriptReader> reader_;

    // The query being ended.
    int queryStatements_ = 0;
    std::optional<TStatement> named_;  // its database statement
    std::string namedWords_;
    std::map<std::string, TPrepared> prepared_;
    // The quoting flags a routine made by the script may leave the client with once it
    // returns (the server's are set back): each procedure's by its name, those of every
    // trigger and of every function together, and the body being read.
    struct TBodyModes {
        bool nbe[2] = {false, false};   // NO_BACKSLASH_ESCAPES off, on
        bool ansi[2] = {false, false};  // ANSI_QUOTES off, on
        bool unknown = false;
        std::vector<std::string> calls;  // the procedures it calls
        void Add(const TBodyModes& o)
        {
            for (int v = 0; v < 2; ++v) {
                nbe[v] = nbe[v] || o.nbe[v];
                ansi[v] = ansi[v] || o.ansi[v];
            }
            unknown = unknown || o.unknown;
            calls.insert(calls.end(), o.calls.begin(), o.calls.end());
        }
    };
    TBodyModes body_;
    std::map<std::string, TBodyModes> procedures_;
    TBodyModes triggerModes_;
    TBodyModes functionModes_;
    // The client's own flags, when they may differ from the server's; until the script
    // sets sql_mode, when the server tells it its flags again.
    bool clientOwn_ = false;
    TTri clientNbe_ = TTri::Unknown;
    TTri clientAnsi_ = TTri::Unknown;
    // What the client reads the current query with.
    struct TClientView {
        TTri nbe = TTri::Unknown;
        TTri ansi = TTri::Unknown;
        TScriptCharset charset = TScriptCharset::Plain;
    } view_;

    int64_t extend_ = -1;  // the statement that what the client sends after a delimiter goes with

    bool sawData_ = false;
    // Until then: the databases the script made and has not dropped, and the one it uses.
    struct TMade {
        int order = 0;
        TDatabaseCharset defaults;
    };
    std::map<std::string, TMade> made_;
    int madeCount_ = 0;
    std::optional<std::string> used_;
    std::vector<TStatement> statements_;
    std::vector<std::pair<int64_t, int64_t>> leftOut_;
    TRefusal refusal_;
};

// Feeds a script to one target database: USE of another database is left out (the client
// starts in the target, so the target stays the default database), ALTER DATABASE of
// another database loses its name (it then alters the default one), CREATE and DROP
// DATABASE are left out (the restore makes and drops its target itself), and so is what
// LeftOut names. Everything else passes byte for byte.
class TScriptTargetRewriter {
public:
    TScriptTargetRewriter(const TScriptDatabaseStatements& scan, const std::string& target);

    // Whether anything in the script changes.
    bool Changes() const { return !cuts_.empty(); }
    // The script's next bytes as the client gets them, into `out` (replaced).
    void Rewrite(const char* data, size_t size, std::string& out);

private:
    std::vector<std::pair<int64_t, int64_t>> cuts_;  // sorted, not overlapping
    size_t next_ = 0;
    int64_t pos_ = 0;
};
