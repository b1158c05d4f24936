#pragma once
#include <cstdint>
#include <vector>

#include "script_session_state.h"
#include "server_statement_lexer.h"

// When a statement the server reads runs.
enum class TStatementRun {
    Now,    // at once, in order
    Maybe,  // inside a compound statement that runs at once (a branch may or may not)
    Later,  // inside the body of a routine, trigger or event being made: it is stored
};

// The kind of stored program whose body holds a statement.
enum class TRoutineKind { None, Procedure, Function, Trigger, Event };

struct TReadStatement {
    std::vector<TSqlToken> tokens;  // the first ones
    bool cut = false;               // more tokens than kept
    bool assigns = false;           // ":=" or INTO @x somewhere in it
    TStatementRun run = TStatementRun::Now;
    TRoutineKind routine = TRoutineKind::None;  // Later: whose body; Now: what it makes
    bool compound = false;          // Now: a compound statement (BEGIN NOT ATOMIC, IF, ...)
    bool unsure = false;            // its structure is read in a mode not followed (ORACLE)
    int index = 0;                  // Now: its place in the query (0 for the first)
};

class IStatementSink {
public:
    virtual ~IStatementSink() = default;
    // A statement as soon as it ends: an inner one (Maybe, Later) at its ";", a statement at
    // the top after everything it holds.
    virtual void Statement(const TReadStatement& statement) = 0;
};

// Reads the structure of the statements in a query from the server lexer's tokens, as
// the server's parser does:
// - a top-level CREATE PROCEDURE, FUNCTION, TRIGGER or EVENT (also ALTER EVENT) has a body
//   that is one statement or a compound statement (BEGIN ... END with nested IF, CASE,
//   LOOP, WHILE, REPEAT, FOR and labels); its statements are Later, and what follows the
//   body in the same query runs Now;
// - a compound statement at the top (BEGIN NOT ATOMIC, IF, CASE, LOOP, WHILE, REPEAT, FOR,
//   a label) runs at once: its statements are Maybe;
// - every other statement is Now.
// A CASE inside an expression ends at its END; THEN, DO and ELSE open statement lists only
// in compound statements. While it reads a statement whose words do not matter (INSERT and
// REPLACE at the top), it asks the lexer to skip.
class TServerStatementStructure : public IServerTokenSink {
public:
    TServerStatementStructure(const TScriptSessionState& state, IStatementSink& sink);
    void SetLexer(TServerStatementLexer* lexer) { lexer_ = lexer; }

    void Token(const TSqlToken& token) override;
    void Semicolon(int64_t at) override;
    void Assignment(int64_t at) override;
    // The query ends: whatever is open ends with it.
    void EndQuery();
    // The client took the query as its own command: forget it.
    void Reset();

private:
    enum class TTop { Start, Deciding, Plain, Header, Body, AfterBody };
    enum class TBlockKind { Root, Begin, If, CaseStmt, Loop, While, Repeat, For, CaseExpr };
    enum class TPhase { Cond, Stmts };
    struct TBlock {
        TBlockKind kind;
        TPhase phase;
    };

    void Decide();
    void HeaderToken(const TSqlToken& t);
    void StartBody(TRoutineKind kind);
    void StartCompound();
    void BlockToken(const TSqlToken& t);
    void StatementStart(const TSqlToken& t);
    void InnerToken(const TSqlToken& t);
    void StartInner(const TSqlToken& t);
    void AfterEndToken(const TSqlToken& t);
    void PopStatementBlock();
    void EndInner();
    void EndTop();
    void Add(TReadStatement& st, const TSqlToken& t);
    bool InStatementBlock() const;

    const TScriptSessionState& state_;
    IStatementSink& sink_;
    TServerStatementLexer* lexer_ = nullptr;

    TTop top_ = TTop::Start;
    TReadStatement topStatement_;
    int index_ = 0;  // statements of the query so far

    // Header of a routine: where its body begins.
    TRoutineKind routine_ = TRoutineKind::None;
    int headerStep_ = 0;
    int depth_ = 0;
    int skipWords_ = 0;
    bool sawParams_ = false;

    // Blocks and the statement being read inside them.
    std::vector<TBlock> blocks_;
    TStatementRun innerRun_ = TStatementRun::Now;
    TReadStatement inner_;
    bool inInner_ = false;
    bool atStart_ = false;
    bool heldWord_ = false;
    TSqlToken held_;
    bool afterBegin_ = false;     // NOT ATOMIC may follow
    int afterEnd_ = 0;            // 2: the END's kind may follow, 1: its label may
    bool rootDone_ = false;       // the body or compound at the top is complete
    int handler_ = 0;             // DECLARE ... HANDLER FOR conditions: 1 HANDLER seen, 2 in conditions, 3 after one
    bool lastInto_ = false;
};
