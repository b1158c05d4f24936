#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "script_session_state.h"
#include "server_statement_lexer.h"
#include "server_statement_structure.h"
#include "target_db.h"

// Reads a SQL script the way the mysql program (run as the restore runs it: batch mode,
// "--comments") and then the server read it, to find the statements that select, make,
// drop or alter a database: USE (also the client's own "use db" command line), CREATE,
// DROP and ALTER DATABASE or SCHEMA.
//
// The client's side is followed line by line: the byte-order mark, "\r\n" line ends, its
// own commands at a line's start and as "\x", DELIMITER in every form it takes, strings,
// quoted names and comments as its character set and the server's sql_mode flags make
// them, "/*!...*/" as code. Each query it would send is then read as the server reads it
// (its session's character set and sql_mode, "/*!NNNNN" by the server's version), and the
// SET statements that change any of that are followed.
//
// The reading refuses the script (Refusal) where the two could read it differently from
// what is followed here, where the script holds a NUL byte, ends inside a string or
// comment, or holds a command of the client other than delimiter, use, charset and go.
// A restore reads the whole script before anything is written and feeds it only when it
// was not refused; what TScriptTargetRewriter then changes is named here, nothing else.
class TScriptDatabaseStatements {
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
    TScriptDatabaseStatements(TScriptDatabaseStatements&&) noexcept;
    TScriptDatabaseStatements& operator=(TScriptDatabaseStatements&&) noexcept;

    // Reads the script's next bytes.
    void Scan(const char* data, size_t size);
    // The end of the script.
    void Finish();

    bool Refused() const { return refusal_.offset >= 0; }
    const TRefusal& Refusal() const { return refusal_; }

    const std::vector<TStatement>& Statements() const { return statements_; }
    // Text that lies between two statements (blanks and comments) and that the client,
    // keeping comments, would put in front of a command of its own on the next line, where
    // the command would then not be seen: left out when the script is fed.
    const std::vector<std::pair<int64_t, int64_t>>& LeftOut() const { return leftOut_; }
    // The names of the databases the statements name, each once, in the script's order.
    std::vector<std::string> Databases() const;
    // The defaults of the script's first CREATE DATABASE, when no statement but SET, USE
    // and other database statements comes before it; empty otherwise.
    const TDatabaseCharset& CreatedCharset() const { return created_; }
    // The script's first bytes (up to 64 KiB).
    const std::string& Head() const { return head_; }

private:
    struct TClient;
    void Pump(bool final);
    enum class TLineStart { NeedMore, Command, Text };
    TLineStart StartLine(bool whole);
    void ProcessChars(size_t limit);
    void EndOfLine();
    void Add(size_t from, size_t n, bool sql);
    void FeedLexer(size_t from, size_t n);
    void FlushSpan();
    bool DelimiterAt(size_t index) const;
    void EndQuery(size_t delimBegin, size_t delimEnd, bool trailing);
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
    TTri ClientNoBackslashEscapes() const;
    TTri ClientAnsiQuotes() const;
    void NoteBodyModes(size_t kind, const std::vector<TSqlToken>& tokens);
    void StaleClientFlags(const TSqlToken& first);
    void ClassifyDatabaseStatement(const TReadStatement& statement);
    void Dynamic(const TReadStatement& statement);
    bool CheckDynamic(const std::string& text, int64_t at, const char* via, TStatementRun run);
    void ResetStatement();
    void Refuse(int64_t offset, const std::string& reason);
    void RefuseAt(size_t index, const std::string& reason);
    void RefuseCommand(size_t index, const std::string& name);
    unsigned char At(size_t index) const;
    int64_t Abs(size_t index) const { return base_ + static_cast<int64_t>(index); }

    std::unique_ptr<TScriptSessionState> session_;
    std::unique_ptr<TStatementReceiver> receiver_;
    std::unique_ptr<TServerStatementStructure> structure_;
    std::unique_ptr<TServerStatementLexer> lexer_;

    // The query being ended.
    int64_t queryBegin_ = -1;
    int64_t queryEnd_ = 0;
    int queryStatements_ = 0;
    std::optional<TStatement> named_;  // its database statement
    std::string namedWords_;
    std::map<std::string, TPrepared> prepared_;
    // The quoting flags a routine made by the script may leave the client with once it
    // returns (the server's are set back): by kind, procedure, trigger, function.
    struct TBodyModes {
        bool nbe[2] = {false, false};   // NO_BACKSLASH_ESCAPES off, on
        bool ansi[2] = {false, false};  // ANSI_QUOTES off, on
        bool unknown = false;
    };
    TBodyModes bodyModes_[3];
    // The client's own flags, when they may differ from the server's; until the script
    // sets sql_mode, when the server tells it its flags again.
    bool clientOwn_ = false;
    TTri clientNbe_ = TTri::Unknown;
    TTri clientAnsi_ = TTri::Unknown;

    std::string buf_;  // bytes not yet dropped
    int64_t base_ = 0; // offset of buf_[0]
    size_t pos_ = 0;
    size_t spanBegin_ = 0;  // bytes added but not yet given to the lexer
    size_t spanEnd_ = 0;
    size_t searched_ = 0;   // where the search for the line's end goes on
    size_t lineStart_ = 0;
    size_t contentEnd_ = 0;  // the current line's end, without its "\r\n"
    bool lineWhole_ = false;
    bool lineCanWait_ = false;  // the line's end may still be waited for
    bool waitLine_ = false;     // the reading needs the whole line
    bool atLineStart_ = true;
    enum class TLineComment { None, Kept, Alone, Dropped } lineComment_ = TLineComment::None;
    bool afterDelimiter_ = false;  // blanks and a comment after a delimiter go with its query
    int64_t extend_ = -1;          // the statement they belong to

    // The client's reading
    std::string delimiter_ = ";";
    char inString_ = 0;
    bool mlComment_ = false;
    bool ssComment_ = false;
    int64_t openedAt_ = -1;     // where the open string or comment began
    bool hasText_ = false;      // the statement holds more than blanks and comments
    int64_t textBegin_ = -1;
    std::string text_;          // its first bytes, as the client holds them without comments
    bool textCut_ = false;
    bool textComment_ = false;  // a comment inside it
    bool buffered_ = false;     // the client (keeping comments) holds anything for the next query
    int64_t pendingBegin_ = -1; // where blanks and comments before the statement began

    bool sawData_ = false;
    bool createdSeen_ = false;
    TDatabaseCharset created_;
    std::vector<TStatement> statements_;
    std::vector<std::pair<int64_t, int64_t>> leftOut_;
    std::string head_;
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
