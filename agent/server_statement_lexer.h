#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "script_session_state.h"

// Reads one query that the mysql program sends, byte by byte, as the server's lexer does:
// strings and quoted names in the session's character set and sql_mode, "#", "-- " and
// "/* */" comments, "/*!NNNNN ... */" run or skipped by the server's version. It yields the
// first tokens of each statement of the query (a top-level ";" starts another, as in a
// multi-statement query or a routine's body) and tells where its reading depends on
// something unknown.
class TServerStatementLexer {
public:
    struct TStatement {
        std::vector<TSqlToken> tokens;  // the first ones
        bool cut = false;               // more tokens than kept
        bool assignsVariables = false;  // ":=" or INTO @x somewhere
    };
    struct TQuery {
        std::vector<TStatement> statements;  // non-empty ones, in order
        bool neutral = true;                 // ended outside strings and comments
    };

    explicit TServerStatementLexer(const TScriptSessionState& state) : state_(state) {}

    void Feed(const unsigned char* p, size_t n, int64_t offset);
    // The end of the query the client sends.
    TQuery EndQuery();
    // The first place where the reading depends on what is not known (-1: none so far).
    int64_t Ambiguity() const { return ambiguity_; }

private:
    enum class TState {
        Code, Str, StrQuote, StrEscape, Ident, IdentQuote, LineComment, Block, BlockStar, BlockSlash,
        Dash1, Dash2, Slash, SlashStar, SlashStarM, Version, ExecStar
    };

    void Step(unsigned char c, int64_t at);
    void CodeChar(unsigned char c, int64_t at);
    void WideChar(unsigned char lead, unsigned char second, int64_t at);  // one character of the session's set
    void StartToken(TSqlToken::TKind kind, int64_t at, char quote = 0);
    void AddToToken(unsigned char c, int64_t at);
    void FinishToken();
    void Punct(char c, int64_t at);
    void BackToCode(char held, unsigned char c, int64_t at);
    void EndStatement();
    void VersionDecided(int64_t at);
    void Ambiguous(int64_t at);

    const TScriptSessionState& state_;
    TState st_ = TState::Code;
    char quote_ = 0;
    bool inWord_ = false;
    bool inExec_ = false;       // inside a "/*!" the server runs
    bool skipping_ = false;     // the block comment is a skipped "/*!"
    int depth_ = 0;             // nested comments in a skipped "/*!"
    bool mariaComment_ = false; // "/*M!"
    std::string digits_;
    int64_t heldAt_ = 0;        // where a held "-", "/", "*" or "/*!" began
    int pendingLead_ = -1;      // the first byte of a possible double-byte character
    int64_t pendingAt_ = 0;
    unsigned char prev_ = 0;    // the byte before, for an ambiguous pair
    bool colon_ = false;        // a ':' that "=" makes ":="
    bool afterInto_ = false;

    TSqlToken token_;
    TStatement current_;
    TQuery query_;
    int64_t ambiguity_ = -1;
};
