/*
 * Groups the tokens, semicolons and assignments reported by the statement lexer into statements
 * for an IStatementSink. Each top-level statement is decided from its first tokens: plain
 * statements collect tokens until ';', routine headers after CREATE (and ALTER EVENT) are walked
 * in HeaderToken until the body begins, and compound statements and bodies are tracked in blocks_,
 * so a ';' inside them ends an inner statement rather than the top one. Inner statements are sent
 * as they end, the top statement after them by EndTop, with index_ counting top statements in one
 * query. When lexer_ is set, INSERT and REPLACE switch it to skipping for the rest of the
 * statement.
 */
#include "server_statement_structure.h"

namespace {

// Tokens beyond this many are not stored; Add marks the statement cut instead.
constexpr size_t kTokensKept = 256;

// Words that open a block closed by its own END.
bool IsOpener(const TSqlToken& t)
{
    return t.IsWord("BEGIN") || t.IsWord("IF") || t.IsWord("CASE") || t.IsWord("LOOP") || t.IsWord("WHILE") ||
           t.IsWord("REPEAT") || t.IsWord("FOR");
}

// Words that shape compound statements; a word that is none of these may be a statement's first
// word or a label.
bool IsStructural(const TSqlToken& t)
{
    return IsOpener(t) || t.IsWord("END") || t.IsWord("ELSE") || t.IsWord("ELSEIF") || t.IsWord("WHEN") ||
           t.IsWord("UNTIL") || t.IsWord("DECLARE") || t.IsWord("THEN") || t.IsWord("DO");
}

// Words that may follow END to name the block kind, as in END IF.
bool IsEndKind(const TSqlToken& t)
{
    return t.IsWord("IF") || t.IsWord("CASE") || t.IsWord("LOOP") || t.IsWord("WHILE") || t.IsWord("REPEAT") ||
           t.IsWord("FOR");
}

// Words of a routine's characteristics and how many words follow each.
int CharacteristicWords(const TSqlToken& t)
{
    // The count is the words skipped after the characteristic: READS takes SQL DATA, SQL takes
    // SECURITY and its value, NOT takes DETERMINISTIC; -1 means no characteristic.
    if (t.IsWord("DETERMINISTIC"))
        return 0;
    if (t.IsWord("COMMENT") || t.IsWord("LANGUAGE") || t.IsWord("NOT") || t.IsWord("CONTAINS") || t.IsWord("NO"))
        return 1;
    if (t.IsWord("READS") || t.IsWord("MODIFIES") || t.IsWord("SQL"))
        return 2;
    return -1;
}

}  // namespace

TServerStatementStructure::TServerStatementStructure(const TScriptSessionState& state, IStatementSink& sink)
    : state_(state), sink_(sink)
{
}

void TServerStatementStructure::Add(TReadStatement& st, const TSqlToken& t)
{
    if (st.tokens.size() < kTokensKept)
        st.tokens.push_back(t);
    else
        st.cut = true;
}

// True when the innermost block is a statement block; a CASE inside an expression does not count.
bool TServerStatementStructure::InStatementBlock() const
{
    return !blocks_.empty() && blocks_.back().kind != TBlockKind::CaseExpr;
}

// Routes each token by top_: the first token opens a fresh statement for Decide, header tokens go
// to HeaderToken, body tokens to BlockToken, and others are just stored.
void TServerStatementStructure::Token(const TSqlToken& t)
{
    // "INTO @x" assigns a user variable.
    if (t.IsPunct('@') && lastInto_) {
        if (top_ == TTop::Body && inInner_)
            inner_.assigns = true;
        else
            topStatement_.assigns = true;
    }
    lastInto_ = t.IsWord("INTO");
    switch (top_) {
    case TTop::Start:
        topStatement_ = TReadStatement();
        topStatement_.index = index_;
        headerStep_ = 0;
        Add(topStatement_, t);
        top_ = TTop::Deciding;
        Decide();
        return;
    case TTop::Deciding:
        Add(topStatement_, t);
        Decide();
        return;
    case TTop::Plain:
    case TTop::AfterBody:
        Add(topStatement_, t);
        return;
    case TTop::Header:
        Add(topStatement_, t);
        HeaderToken(t);
        return;
    case TTop::Body:
        BlockToken(t);
        return;
    }
}

// Called after each stored token while top_ is Deciding; it looks at the first and last tokens and
// either leaves the decision open or moves top_ to Plain, Header or Body.
void TServerStatementStructure::Decide()
{
    const std::vector<TSqlToken>& t = topStatement_.tokens;
    const TSqlToken& t0 = t.front();
    const TSqlToken& last = t.back();
    const bool oracle = state_.OracleMode() != TTri::No;
    if (t.size() == 1) {
        // The words of INSERT and REPLACE shape nothing, so the lexer may skip them until ';'.
        if (t0.IsWord("INSERT") || t0.IsWord("REPLACE")) {
            top_ = TTop::Plain;
            if (lexer_)
                lexer_->SetSkipping(true);
            return;
        }
        if (t0.IsWord("CREATE") || t0.IsWord("ALTER") || t0.IsWord("BEGIN"))
            return;
        // An opener at the top starts a compound statement, unsure unless ORACLE mode is known
        // off; the opener then opens its own block.
        if (IsOpener(t0)) {
            topStatement_.unsure = oracle;
            StartCompound();
            StatementStart(t0);
            return;
        }
        if (oracle && t0.IsWord("DECLARE"))
            topStatement_.unsure = true;
        if (t0.kind != TSqlToken::TKind::Word || IsStructural(t0))
            top_ = TTop::Plain;
        return;  // a label needs the next token
    }
    if (t0.IsWord("BEGIN")) {
        // BEGIN NOT opens a compound Begin block at once.
        if (last.IsWord("NOT")) {
            StartCompound();
            blocks_.push_back({TBlockKind::Begin, TPhase::Stmts});
            afterBegin_ = true;  // ATOMIC follows
            return;
        }
        // A transaction; an anonymous block under ORACLE.
        topStatement_.unsure = oracle;
        top_ = TTop::Plain;
        return;
    }
    // headerStep_ walks the clauses before the object kind: 1 after OR, 2 inside DEFINER = user, 3
    // after SQL, 4 after SECURITY, -1 gives up and the statement is plain. CREATE OR REPLACE
    // DEFINER = u@h PROCEDURE p goes 1, 0, 2, stays 2 over '=', 'u', '@' and 'h', then PROCEDURE
    // resets it to 0 and is matched below.
    if (t0.IsWord("CREATE") || t0.IsWord("ALTER")) {
        const bool create = t0.IsWord("CREATE");
        // CREATE [OR REPLACE] [DEFINER = user] [SQL SECURITY x] [AGGREGATE] kind
        if (headerStep_ == 2) {  // the definer's name, up to the next keyword
            if (!(last.IsWord("SQL") || last.IsWord("AGGREGATE") || last.IsWord("PROCEDURE") ||
                  last.IsWord("FUNCTION") || last.IsWord("TRIGGER") || last.IsWord("EVENT") || last.IsWord("VIEW") ||
                  last.IsWord("PACKAGE")))
                return;
            headerStep_ = 0;
        }
        if (headerStep_ == 1) {  // after OR
            headerStep_ = last.IsWord("REPLACE") ? 0 : -1;
        } else if (headerStep_ == 3) {  // SQL SECURITY x
            headerStep_ = last.IsWord("SECURITY") ? 4 : -1;
        } else if (headerStep_ == 4) {
            headerStep_ = 0;
        } else if (last.IsWord("OR") && create && t.size() == 2) {
            headerStep_ = 1;
        } else if (last.IsWord("DEFINER")) {
            headerStep_ = 2;
        } else if (last.IsWord("SQL") && create) {
            headerStep_ = 3;
        } else if (last.IsWord("AGGREGATE") && create) {
        } else if ((create && (last.IsWord("PROCEDURE") || last.IsWord("FUNCTION") || last.IsWord("TRIGGER"))) ||
                   last.IsWord("EVENT")) {
            // A kind with a body leaves deciding; after ALTER only EVENT gets here, and the header
            // walk's counters are reset.
            routine_ = last.IsWord("PROCEDURE") ? TRoutineKind::Procedure
                       : last.IsWord("FUNCTION") ? TRoutineKind::Function
                       : last.IsWord("TRIGGER")  ? TRoutineKind::Trigger
                                                 : TRoutineKind::Event;
            topStatement_.routine = routine_;
            topStatement_.unsure = oracle;
            top_ = TTop::Header;
            headerStep_ = 0;
            depth_ = 0;
            skipWords_ = 0;
            sawParams_ = false;
            return;
        } else if (create && last.IsWord("PACKAGE")) {
            // Only read under ORACLE, which is not followed.
            topStatement_.unsure = true;
            headerStep_ = -1;
        } else {
            headerStep_ = -1;
        }
        if (headerStep_ < 0)
            top_ = TTop::Plain;
        return;
    }
    // "label: LOOP ...", "label: BEGIN ..." at the top.
    if (t.size() == 2 && t[1].IsPunct(':')) {
        StartCompound();
        return;
    }
    // Any other second token means a plain statement.
    top_ = TTop::Plain;
}

// Follows a routine header token by token with headerStep_ until the body's first token, which
// StartBody and BlockToken then take.
void TServerStatementStructure::HeaderToken(const TSqlToken& t)
{
    auto body = [&] {
        StartBody(routine_);
        BlockToken(t);
    };
    switch (routine_) {
    case TRoutineKind::Procedure:
    case TRoutineKind::Function:
        if (headerStep_ == 0) {  // the name, up to its parameters
            if (t.IsPunct('(')) {
                depth_ = 1;
                headerStep_ = 1;
            } else if (t.IsWord("RETURNS")) {
                top_ = TTop::Plain;  // a loadable function: no body
                routine_ = TRoutineKind::None;
                topStatement_.routine = TRoutineKind::None;
            }
            return;
        }
        // Parentheses are counted so nested types such as DECIMAL(10,2) do not end the list; the
        // ')' that brings depth_ to 0 leads a function to 5 and a procedure to 2.
        if (headerStep_ == 1) {  // parameters
            if (t.IsPunct('('))
                ++depth_;
            else if (t.IsPunct(')') && --depth_ == 0)
                headerStep_ = routine_ == TRoutineKind::Function ? 5 : 2;
            return;
        }
        if (headerStep_ == 5) {  // RETURNS
            // Without RETURNS the token begins the function's body.
            headerStep_ = t.IsWord("RETURNS") ? 6 : 2;
            if (headerStep_ == 2)
                body();
            return;
        }
        if (headerStep_ == 6) {  // the type, up to a characteristic or the body
            if (t.IsPunct('(')) {
                ++depth_;
                return;
            }
            if (t.IsPunct(')')) {
                --depth_;
                return;
            }
            if (depth_ > 0)
                return;
            if (t.IsPunct(':')) {  // the word before was the body's label
                StartBody(routine_);
                return;
            }
            // Return type words are passed over until a characteristic, BEGIN, RETURN or another
            // opener shows the type has ended; that token then falls through to step 2.
            if (CharacteristicWords(t) < 0 && !(t.IsWord("BEGIN") || t.IsWord("RETURN") || IsOpener(t)))
                return;
            headerStep_ = 2;
        }
        // Step 2 skips characteristics and the words they take; the first other token starts the
        // body. For p(a INT) DETERMINISTIC BEGIN the walk reaches step 2 at ')', skips
        // DETERMINISTIC and starts the body with BEGIN.
        if (skipWords_ > 0) {
            --skipWords_;
            return;
        }
        if (const int words = CharacteristicWords(t); words >= 0) {
            skipWords_ = words;
            return;
        }
        body();
        return;
    case TRoutineKind::Trigger:
        // ... FOR EACH ROW [{FOLLOWS | PRECEDES} name] body
        switch (headerStep_) {
        case 0: headerStep_ = t.IsWord("FOR") ? 1 : 0; return;
        case 1: headerStep_ = t.IsWord("EACH") ? 2 : t.IsWord("FOR") ? 1 : 0; return;
        case 2: headerStep_ = t.IsWord("ROW") ? 3 : t.IsWord("FOR") ? 1 : 0; return;
        case 3:
            if (t.IsWord("FOLLOWS") || t.IsWord("PRECEDES")) {
                headerStep_ = 4;
                return;
            }
            body();
            return;
        case 4: headerStep_ = 5; return;  // the other trigger's name
        case 5:
            if (t.IsPunct('.')) {
                headerStep_ = 4;
                return;
            }
            body();
            return;
        default: return;
        }
    case TRoutineKind::Event:
        // ... DO body
        if (headerStep_ == 1) {
            body();
            return;
        }
        // DO outside parentheses ends the schedule; the token after it begins the body.
        if (t.IsPunct('('))
            ++depth_;
        else if (t.IsPunct(')'))
            --depth_;
        else if (depth_ == 0 && t.IsWord("DO"))
            headerStep_ = 1;
        return;
    case TRoutineKind::None:
        return;
    }
}

// Inner statements of a routine body get the run mark Later and the routine kind; the blocks start
// with only a Root entry.
void TServerStatementStructure::StartBody(TRoutineKind kind)
{
    top_ = TTop::Body;
    innerRun_ = TStatementRun::Later;
    routine_ = kind;
    blocks_.assign(1, {TBlockKind::Root, TPhase::Stmts});
    atStart_ = true;
    inInner_ = false;
    rootDone_ = false;
}

// Unlike a routine body, a compound statement's inner statements get the run mark Maybe and the
// top statement is flagged compound.
void TServerStatementStructure::StartCompound()
{
    top_ = TTop::Body;
    innerRun_ = TStatementRun::Maybe;
    routine_ = TRoutineKind::None;
    topStatement_.compound = true;
    blocks_.assign(1, {TBlockKind::Root, TPhase::Stmts});
    atStart_ = true;
    inInner_ = false;
    rootDone_ = false;
}

// Handles one body token, first clearing what an END, a BEGIN or a handler declaration left
// pending, then passing it to StatementStart or InnerToken.
void TServerStatementStructure::BlockToken(const TSqlToken& t)
{
    // afterEnd_ 2 means END just closed a block: one block-kind word may follow and then one
    // label, as in END LOOP outer; anything else is read normally.
    if (afterEnd_ > 0) {
        if (afterEnd_ == 2 && IsEndKind(t)) {
            afterEnd_ = 1;
            return;
        }
        const bool label = (t.kind == TSqlToken::TKind::Word && !IsStructural(t)) || t.kind == TSqlToken::TKind::Quoted;
        afterEnd_ = 0;
        if (label)
            return;
    }
    if (rootDone_) {
        // Past the body: the server expects the statement's end.
        Add(topStatement_, t);
        return;
    }
    if (afterBegin_) {
        afterBegin_ = false;
        if (t.IsWord("NOT")) {
            afterBegin_ = true;
            return;
        }
        if (t.IsWord("ATOMIC"))
            return;
    }
    // handler_ follows DECLARE ... HANDLER FOR: 2 waits for a condition, 4 follows SQLSTATE and
    // takes an optional VALUE plus the state, 5 takes the word after NOT, 3 follows a whole
    // condition. The next token, unless ',', starts the handler's statement; the DECLARE's own
    // tokens are dropped, not sent.
    if (handler_ >= 2) {
        // DECLARE ... HANDLER FOR condition [, condition] statement
        switch (handler_) {
        case 2:
            handler_ = t.IsWord("SQLSTATE") ? 4 : t.IsWord("NOT") ? 5 : 3;
            return;
        case 4:
            if (!t.IsWord("VALUE"))
                handler_ = 3;
            return;
        case 5:
            handler_ = 3;
            return;
        default:
            if (t.IsPunct(',')) {
                handler_ = 2;
                return;
            }
            handler_ = 0;
            inInner_ = false;
            inner_ = TReadStatement();
            atStart_ = true;
            StatementStart(t);
            return;
        }
    }
    if (atStart_)
        StatementStart(t);
    else
        InnerToken(t);
}

// Reads a token at a statement's start inside a body: block keywords push or pop blocks, and a
// plain word is held back one token to tell a label from a statement's first word.
void TServerStatementStructure::StatementStart(const TSqlToken& t)
{
    // A held word followed by ':' was a label and both are dropped; otherwise the held word starts
    // the inner statement and t joins it.
    if (heldWord_) {
        heldWord_ = false;
        if (t.IsPunct(':'))
            return;  // a label
        StartInner(held_);
        InnerToken(t);
        return;
    }
    const TBlockKind kind = blocks_.back().kind;
    if (t.IsWord("END")) {
        PopStatementBlock();
        return;
    }
    // ELSE just goes on with statements in the same IF or CASE block.
    if (t.IsWord("ELSE") && (kind == TBlockKind::If || kind == TBlockKind::CaseStmt))
        return;
    if ((t.IsWord("ELSEIF") && kind == TBlockKind::If) || (t.IsWord("WHEN") && kind == TBlockKind::CaseStmt) ||
        (t.IsWord("UNTIL") && kind == TBlockKind::Repeat)) {
        blocks_.back().phase = TPhase::Cond;
        atStart_ = false;
        return;
    }
    if (t.IsWord("BEGIN")) {
        blocks_.push_back({TBlockKind::Begin, TPhase::Stmts});
        afterBegin_ = true;
        return;
    }
    if (t.IsWord("LOOP") || t.IsWord("REPEAT")) {
        blocks_.push_back({t.IsWord("LOOP") ? TBlockKind::Loop : TBlockKind::Repeat, TPhase::Stmts});
        return;
    }
    // These blocks open with a condition that lasts until THEN or DO.
    if (t.IsWord("IF") || t.IsWord("CASE") || t.IsWord("WHILE") || t.IsWord("FOR")) {
        const TBlockKind k = t.IsWord("IF")     ? TBlockKind::If
                             : t.IsWord("CASE") ? TBlockKind::CaseStmt
                             : t.IsWord("WHILE") ? TBlockKind::While
                                                 : TBlockKind::For;
        blocks_.push_back({k, TPhase::Cond});
        atStart_ = false;
        return;
    }
    if (t.kind == TSqlToken::TKind::Word && !IsStructural(t)) {
        // A statement's first word, or a label when ":" follows.
        heldWord_ = true;
        held_ = t;
        return;
    }
    StartInner(t);
}

// A statement inside a block or body begins with t.
void TServerStatementStructure::StartInner(const TSqlToken& t)
{
    inInner_ = true;
    inner_ = TReadStatement();
    // The new statement takes the run mark and routine kind of the enclosing body.
    inner_.run = innerRun_;
    inner_.routine = routine_;
    Add(inner_, t);
    atStart_ = false;
}

// Takes tokens after a statement's start: CASE expressions nest until their END, block conditions
// wait for THEN or DO, and other tokens join the open inner statement.
void TServerStatementStructure::InnerToken(const TSqlToken& t)
{
    if (!blocks_.empty() && blocks_.back().kind == TBlockKind::CaseExpr) {
        if (t.IsWord("END"))
            blocks_.pop_back();
        if (inInner_)
            Add(inner_, t);
        return;
    }
    if (t.IsWord("CASE")) {
        blocks_.push_back({TBlockKind::CaseExpr, TPhase::Stmts});
        if (inInner_)
            Add(inner_, t);
        return;
    }
    // A condition's tokens are not kept; THEN or DO starts its statements, and after UNTIL the END
    // that follows closes the REPEAT.
    if (!inInner_ && InStatementBlock() && blocks_.back().phase == TPhase::Cond) {
        const TBlockKind kind = blocks_.back().kind;
        if ((t.IsWord("THEN") && (kind == TBlockKind::If || kind == TBlockKind::CaseStmt)) ||
            (t.IsWord("DO") && (kind == TBlockKind::While || kind == TBlockKind::For))) {
            blocks_.back().phase = TPhase::Stmts;
            atStart_ = true;
        } else if (t.IsWord("END") && kind == TBlockKind::Repeat) {
            PopStatementBlock();
        }
        return;
    }
    if (!inInner_)
        return;
    Add(inner_, t);
    // Watches DECLARE statements for HANDLER FOR, after which BlockToken reads the conditions.
    if (inner_.tokens.front().IsWord("DECLARE")) {
        if (handler_ == 0 && t.IsWord("HANDLER"))
            handler_ = 1;
        else if (handler_ == 1 && t.IsWord("FOR"))
            handler_ = 2;
    }
}

// Closes the innermost statement block for END, after dropping any CASE expressions left open.
// With only the Root left the END is ignored; when the pop leaves only the Root, the body is done
// and the next ';' ends the top statement.
void TServerStatementStructure::PopStatementBlock()
{
    while (!blocks_.empty() && blocks_.back().kind == TBlockKind::CaseExpr)
        blocks_.pop_back();
    if (blocks_.size() <= 1)
        return;  // an END the server would not take
    blocks_.pop_back();
    afterEnd_ = 2;
    atStart_ = false;
    if (blocks_.size() == 1)
        rootDone_ = true;
}

// Sends the inner statement, first turning a held word into a one-word statement; a statement
// ending directly in the Root means the body was that one statement, so the top statement is done.
void TServerStatementStructure::EndInner()
{
    if (heldWord_) {
        heldWord_ = false;
        StartInner(held_);
    }
    if (inInner_)
        sink_.Statement(inner_);
    inInner_ = false;
    inner_ = TReadStatement();
    handler_ = 0;
    if (blocks_.size() == 1)
        rootDone_ = true;
}

// Sends the top statement with run Now and the next index, unless no token started one, then
// clears all statement state and ends the lexer's skipping.
void TServerStatementStructure::EndTop()
{
    if (top_ != TTop::Start) {
        topStatement_.run = TStatementRun::Now;
        topStatement_.index = index_++;
        sink_.Statement(topStatement_);
    }
    top_ = TTop::Start;
    topStatement_ = TReadStatement();
    blocks_.clear();
    inInner_ = false;
    heldWord_ = false;
    afterEnd_ = 0;
    afterBegin_ = false;
    handler_ = 0;
    rootDone_ = false;
    routine_ = TRoutineKind::None;
    headerStep_ = 0;
    lastInto_ = false;
    if (lexer_)
        lexer_->SetSkipping(false);
}

// Outside a body a ';' ends the top statement; inside, it ends the open inner statement, and the
// top one too once the body is complete.
void TServerStatementStructure::Semicolon(int64_t /*at*/)
{
    lastInto_ = false;
    if (top_ != TTop::Body) {
        EndTop();
        return;
    }
    afterEnd_ = 0;
    afterBegin_ = false;
    while (!blocks_.empty() && blocks_.back().kind == TBlockKind::CaseExpr)
        blocks_.pop_back();
    if (rootDone_) {
        EndTop();
        return;
    }
    if (inInner_ || heldWord_ || handler_ != 0) {
        EndInner();
    }
    atStart_ = true;
    // A ';' while a block waits for THEN or DO leaves the next token read as condition, not as a
    // new statement.
    if (InStatementBlock() && blocks_.back().phase == TPhase::Cond)
        atStart_ = false;
    // EndInner may have just completed the root, as with a body made of one statement.
    if (rootDone_)
        EndTop();
}

// Marks the open inner statement, or the top statement outside a body, in a compound statement or
// in a function or trigger body; a ':=' in a procedure or event body outside an inner statement
// marks nothing.
void TServerStatementStructure::Assignment(int64_t /*at*/)
{
    if (top_ == TTop::Body && inInner_)
        inner_.assigns = true;
    else if (top_ != TTop::Body || innerRun_ == TStatementRun::Maybe || routine_ == TRoutineKind::Function ||
             routine_ == TRoutineKind::Trigger)
        topStatement_.assigns = true;
}

// A statement the query ended without ';' is still sent, and the index count starts over for the
// next query.
void TServerStatementStructure::EndQuery()
{
    if (top_ == TTop::Body && !rootDone_ && (inInner_ || heldWord_))
        EndInner();
    EndTop();
    index_ = 0;
}

void TServerStatementStructure::Reset()
{
    // The top statement is cleared and top_ set to Start before EndTop, so nothing is sent.
    topStatement_ = TReadStatement();
    top_ = TTop::Start;
    EndTop();
    index_ = 0;
}
