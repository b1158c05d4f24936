#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "script_session_state.h"

// What the server's lexer finds in a query, in order.
class IServerTokenSink {
public:
    virtual ~IServerTokenSink() = default;
    // A token of the query (strings unescaped, quoted names unquoted).
    virtual void Token(const TSqlToken& token) = 0;
    // A ";" outside strings and comments: the server's end of a statement (or of one in a
    // compound statement's body).
    virtual void Semicolon(int64_t at) = 0;
    // ":=" in code: a user variable may be assigned there. Told also while skipping.
    virtual void Assignment(int64_t at) = 0;
};

// Reads the queries that the mysql program sends as the server's lexer reads them:
// strings and quoted names in the session's character set and sql_mode, "#", "-- " and
// "/* */" comments, "/*!NNNNN ... */" run or skipped by the server's version.
//
// Contract:
// - Feed takes a query's bytes in any pieces; EndQuery closes it. Tokens reach the sink
//   as soon as they end, never later than EndQuery.
// - Where NO_BACKSLASH_ESCAPES or ANSI_QUOTES is unknown, a string is read both ways:
//   when both readings end it at the same place, it is one token marked unsure where its
//   text or kind differs between them; when they end it apart, Ambiguity() tells where.
// - A character set that hides ASCII bytes (sjis, big5, gbk) is read by characters; an
//   unknown one makes the first byte pair that could hide "\" or "`" ambiguous.
// - Skipping(true) asks for no tokens until the next ";" or the query's end (a statement
//   whose words do not matter): strings and comments are still followed.
// - Nothing of the query is kept beyond the current token (its text up to 8 KiB; a longer
//   text is marked unsure).
class TServerStatementLexer {
public:
    TServerStatementLexer(const TScriptSessionState& state, IServerTokenSink& sink);

    void Feed(const unsigned char* p, size_t n, int64_t offset);
    // The end of the query the client sends: true when it ended outside strings,
    // comments and "/*!" sections (the server would read it whole).
    bool EndQuery();
    // The client took what was fed as its own command: forget it.
    void Reset();
    void SetSkipping(bool skipping) { skipping_ = skipping; }
    // The first place where the reading depends on what is not known (-1: none so far).
    int64_t Ambiguity() const { return ambiguity_; }

private:
    enum class TState {
        Code, Str, StrEscape, StrQuote, StrDual, Ident, IdentQuote, LineComment, Block, BlockStar, BlockSlash,
        Dash1, Dash2, Slash, SlashStar, SlashStarM, Version, ExecStar
    };

    size_t CodeRun(const unsigned char* p, size_t i, size_t n, int64_t offset);
    size_t StringRun(const unsigned char* p, size_t i, size_t n, int64_t offset);
    size_t BlockRun(const unsigned char* p, size_t i, size_t n);
    void Step(unsigned char c, int64_t at);
    void CodeChar(unsigned char c, int64_t at);
    void DualChar(unsigned char c, int64_t at);
    void EndString(unsigned char c, int64_t at);
    void WideChar(unsigned char lead, unsigned char second, int64_t at);
    void StartString(char quote, int64_t at);
    void StartToken(TSqlToken::TKind kind, int64_t at, char quote = 0);
    void AddText(const unsigned char* p, size_t n, int64_t end);
    void FinishToken();
    void Punct(char c, int64_t at);
    void BackToCode(char held, unsigned char c, int64_t at);
    void VersionDecided(int64_t at);
    void Ambiguous(int64_t at);
    bool Wide() const;

    const TScriptSessionState& state_;
    IServerTokenSink& sink_;
    TState st_ = TState::Code;
    bool skipping_ = false;
    char quote_ = 0;
    bool escapes_ = false;      // the string's backslash escapes (single reading)
    bool inToken_ = false;
    bool inExec_ = false;       // inside a "/*!" the server runs
    bool skippingComment_ = false;  // the block comment is a skipped "/*!"
    int depth_ = 0;             // nested comments in a skipped "/*!"
    bool mariaComment_ = false; // "/*M!"
    std::string digits_;
    int64_t heldAt_ = 0;        // where a held "-", "/", "*" or "/*!" began
    int pendingLead_ = -1;      // the first byte of a possible double-byte character
    int64_t pendingAt_ = 0;
    unsigned char prev_ = 0;    // the byte before, for an ambiguous pair
    bool colon_ = false;        // a ':' that "=" makes ":="
    int64_t colonAt_ = 0;

    // The two readings of a string while NO_BACKSLASH_ESCAPES (or ANSI_QUOTES) is unknown:
    // with backslash escapes and without.
    struct TDual {
        bool escape = false;       // escaping reading: after a backslash
        bool escQuote = false;     // escaping reading: after a quote
        bool litQuote = false;     // literal reading: after a quote
        bool sawBackslash = false;
    } dual_;

    TSqlToken token_;
    int64_t ambiguity_ = -1;
};
