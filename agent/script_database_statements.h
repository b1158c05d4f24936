#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "target_db.h"

// The statements of a SQL script that create, drop, alter or select a database (USE,
// CREATE/DROP/ALTER DATABASE or SCHEMA), found the way the mysql program splits the script
// into statements: outside strings, quoted names and comments, at a statement's start,
// with the script's DELIMITER commands followed, and inside "/*!...*/" comments, which the
// server runs. A row's text never counts.
//
// A restore reads the whole script through Scan before anything is written, then turns
// these statements to its one target database with TScriptTargetRewriter while it feeds
// the script to the client.
class TScriptDatabaseStatements {
public:
    enum class TKind { Use, Create, Drop, Alter };

    struct TStatement {
        TKind kind;
        int64_t begin = 0;  // the statement's first character (a "/*!" that holds it included)
        int64_t end = 0;    // past its delimiter
        // The database name as written (quotes included); -1 when the statement names none.
        int64_t nameBegin = -1;
        int64_t nameEnd = -1;
        std::string name;  // unquoted
    };

    // Reads the script's next bytes.
    void Scan(const char* data, size_t size);
    // The end of the script: a last statement without a delimiter ends here.
    void Finish();

    const std::vector<TStatement>& Statements() const { return statements_; }
    // The names of the databases the statements name, each once, in the script's order.
    std::vector<std::string> Databases() const;
    // The defaults of the script's first CREATE DATABASE, when it comes before the first
    // statement that writes rows; empty otherwise.
    const TDatabaseCharset& CreatedCharset() const { return created_; }
    // The script's first bytes (up to 64 KiB).
    const std::string& Head() const { return head_; }

private:
    enum class TState { Code, Single, Double, Back, LineComment, CommentOpen, ExecMaybe, BlockComment, DelimiterLine };
    enum class THead { Collect, Database, Other };
    struct TToken {
        std::string text;  // unquoted
        int64_t begin = 0;
        int64_t end = 0;
        char quote = 0;  // 0 for a word
    };

    void Step(char c);
    void CodeChar(char c);
    void QuotedChar(char c);
    void Punctuation(int64_t at);
    void FinishToken();
    void NoteStatementStart(int64_t at);
    void EndStatement(int64_t end);
    void Classify();
    void SetDelimiter();
    bool Collecting() const { return headKind_ != THead::Other; }

    int64_t pos_ = 0;  // offset of the character in hand
    TState state_ = TState::Code;
    bool inExec_ = false;      // inside "/*!...*/"
    bool execDigits_ = false;  // the version number after "/*!"
    bool blockStar_ = false;   // a '*' inside a comment, which a '/' ends
    char pending_ = 0;         // a '/' or '*' that may begin or end a comment
    int dashes_ = 0;           // "-" or "--" that may begin a comment
    char closed_ = 0;          // the quote just closed, which a second one reopens
    bool escape_ = false;      // a backslash inside a string
    bool lineBlank_ = true;    // only blanks since the last line end
    std::string delimiter_ = ";";
    size_t delimMatched_ = 0;
    int64_t delimBegin_ = 0;
    std::string delimLine_;

    bool inStatement_ = false;
    int64_t statementBegin_ = 0;
    THead headKind_ = THead::Collect;
    TKind kind_ = TKind::Use;
    std::vector<TToken> tokens_;
    TToken current_;
    bool inWord_ = false;
    bool wordAtLineStart_ = false;

    bool sawData_ = false;
    bool createdSeen_ = false;
    TDatabaseCharset created_;
    std::vector<TStatement> statements_;
    std::string head_;
};

// Feeds a script to one target database: USE and ALTER DATABASE of another database are
// turned to the target; CREATE and DROP DATABASE are left out, as the restore makes and
// drops its target itself. Everything else passes as it is.
class TScriptTargetRewriter {
public:
    TScriptTargetRewriter(const TScriptDatabaseStatements& scan, const std::string& target);

    // Whether anything in the script changes.
    bool Changes() const { return !replacements_.empty(); }
    // The script's next bytes as the client gets them, into `out` (replaced).
    void Rewrite(const char* data, size_t size, std::string& out);

private:
    struct TReplacement {
        int64_t begin;
        int64_t end;
        std::string text;
    };
    std::vector<TReplacement> replacements_;
    size_t next_ = 0;
    int64_t pos_ = 0;
};
