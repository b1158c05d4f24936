#include "script_database_statements.h"

#include "byte_search.h"
#include "helpers.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

const char* const kUnsure = kScriptReadApart;

// Bytes that some character sets take for a blank (no-break space, next line).
bool MaybeBlank(unsigned char c)
{
    return c == 0xA0 || c == 0x85;
}

// A keyword that the reading looks for, run into a byte that some character sets take
// for a blank: the server may read two words where this reading has one.
bool GluedKeyword(const TSqlToken& t)
{
    static const char* const kWords[] = {"USE", "CREATE", "DROP", "ALTER", "SET", "DATABASE", "SCHEMA", "OR",
                                         "REPLACE", "IF", "NOT", "EXISTS", "NAMES", "CHARACTER", "CHARSET"};
    if (t.kind != TSqlToken::TKind::Word)
        return false;
    for (size_t i = 0; i < t.text.size(); ++i) {
        if (!MaybeBlank(static_cast<unsigned char>(t.text[i])))
            continue;
        TSqlToken before = t, after = t;
        before.text = t.text.substr(0, i);
        size_t j = i;
        while (j < t.text.size() && MaybeBlank(static_cast<unsigned char>(t.text[j])))
            ++j;
        size_t k = j;
        while (k < t.text.size() && std::isalpha(static_cast<unsigned char>(t.text[k])))
            ++k;
        after.text = t.text.substr(j, k - j);
        for (const char* w : kWords)
            if (before.IsWord(w) || after.IsWord(w))
                return true;
    }
    return false;
}


}  // namespace

TScriptDatabaseStatements::TScriptDatabaseStatements(const TScriptSessionStart& start)
    : session_(std::make_unique<TScriptSessionState>(start)),
      receiver_(std::make_unique<TStatementReceiver>(*this)),
      structure_(std::make_unique<TServerStatementStructure>(*session_, *receiver_)),
      lexer_(std::make_unique<TServerStatementLexer>(*session_, *structure_))
{
    structure_->SetLexer(lexer_.get());
    reader_ = std::make_unique<TClientScriptReader>(static_cast<IClientScriptSink&>(*this));
    RefreshClientView();
}

TScriptDatabaseStatements::~TScriptDatabaseStatements() = default;
void TScriptDatabaseStatements::Refuse(int64_t offset, const std::string& reason)
{
    // The first place the reading goes wrong is the one to name.
    if (Refused() && offset >= refusal_.offset)
        return;
    refusal_.offset = offset < 0 ? 0 : offset;
    refusal_.reason = reason;
}

void TScriptDatabaseStatements::Scan(const char* data, size_t size)
{
    reader_->Scan(data, size);
}

void TScriptDatabaseStatements::Finish()
{
    reader_->Finish();
}

const std::string& TScriptDatabaseStatements::Head() const
{
    return reader_->Head();
}

void TScriptDatabaseStatements::QueryText(const unsigned char* p, size_t n, int64_t offset)
{
    lexer_->Feed(p, n, offset);
}

void TScriptDatabaseStatements::QueryDropped(int64_t begin, int64_t end)
{
    if (begin >= 0)
        leftOut_.emplace_back(begin, end);
    lexer_->Reset();
    structure_->Reset();
    named_.reset();
    queryStatements_ = 0;
    RefreshClientView();
}

void TScriptDatabaseStatements::CommentSent()
{
    lexer_->EndQuery();
    structure_->EndQuery();
    RefreshClientView();
}

void TScriptDatabaseStatements::ClientUse(const std::string& name, int64_t begin, int64_t nameBegin, int64_t end,
                                          bool trailing)
{
    TStatement st;
    st.kind = TKind::Use;
    st.begin = begin;
    st.end = end;
    st.name = name;
    st.nameBegin = nameBegin;
    st.nameEnd = end;
    if (!sawData_)
        used_ = name;
    statements_.push_back(std::move(st));
    extend_ = trailing ? static_cast<int64_t>(statements_.size()) - 1 : -1;
}

void TScriptDatabaseStatements::QueryExtended(int64_t end)
{
    if (extend_ >= 0)
        statements_[static_cast<size_t>(extend_)].end = end;
}

void TScriptDatabaseStatements::CharsetCommand(const std::string& name)
{
    session_->ApplyCharsetCommand(name);
    RefreshClientView();
}

void TScriptDatabaseStatements::QuerySent(int64_t begin, int64_t delimBegin, int64_t end, bool trailing)
{
    // A query left out goes whole: with the blanks and comments the client sends with it,
    // so that what stands around it is held by the client as before.
    const size_t before = statements_.size();
    extend_ = -1;
    const bool neutral = lexer_->EndQuery();
    // Refused inside the query already, the reading stops there, however the script came
    // in pieces: nothing found at the query's end may be named instead.
    const bool refusedInside = Refused();
    structure_->EndQuery();
    if (!refusedInside && lexer_->Ambiguity() >= 0)
        Refuse(lexer_->Ambiguity(), kUnsure);
    else if (!refusedInside && !neutral)
        Refuse(delimBegin, kUnsure);
    if (named_ && !refusedInside) {
        // Only a whole query can be left out.
        if (queryStatements_ > 1) {
            Refuse(named_->begin, "the database statement \"" + namedWords_ +
                                      "\" runs at once in one query with other statements, which the restore cannot "
                                      "turn to its target,");
        } else if (!Refused()) {
            named_->begin = begin;
            named_->end = end;
            statements_.push_back(*named_);
        }
    }
    named_.reset();
    queryStatements_ = 0;
    RefreshClientView();
    if (trailing && statements_.size() > before && statements_.back().kind != TKind::Alter)
        extend_ = static_cast<int64_t>(statements_.size()) - 1;
}

namespace {

// A statement's first words as the report shows them.
std::string Words(const std::vector<TSqlToken>& t, size_t from = 0)
{
    std::string text;
    for (size_t i = from; i < t.size() && i < from + 8; ++i) {
        std::string word = t[i].text.substr(0, 64);
        if (t[i].kind == TSqlToken::TKind::Quoted)
            word = t[i].quote + word + t[i].quote;
        else if (t[i].kind == TSqlToken::TKind::String)
            word = "'" + word + "'";
        const bool glue = t[i].kind == TSqlToken::TKind::Punct || (i > from && t[i - 1].IsPunct('@'));
        text += (text.empty() || glue ? "" : " ") + word;
    }
    return text;
}

// Where a statement that creates, drops, alters or selects a database names it: the index
// of DATABASE or SCHEMA (or of USE's name), or 0 when it is none of these.
size_t DatabaseWord(const std::vector<TSqlToken>& t, size_t from)
{
    if (from >= t.size())
        return 0;
    if (t[from].IsWord("USE"))
        return from;
    if (!(t[from].IsWord("CREATE") || t[from].IsWord("DROP") || t[from].IsWord("ALTER")))
        return 0;
    size_t i = from + 1;
    if (t[from].IsWord("CREATE") && i + 1 < t.size() && t[i].IsWord("OR") && t[i + 1].IsWord("REPLACE"))
        i += 2;
    return i < t.size() && (t[i].IsWord("DATABASE") || t[i].IsWord("SCHEMA")) ? i : 0;
}

bool IsDatabaseStatement(const std::vector<TSqlToken>& t)
{
    return !t.empty() && (t[0].IsWord("USE") || DatabaseWord(t, 0) > 0);
}

// Statements that make an object or write a row: a CREATE DATABASE after them is not the
// one their objects are for.
bool MakesOrWrites(const TSqlToken& t)
{
    for (const char* w : {"CREATE", "ALTER", "RENAME", "INSERT", "REPLACE", "UPDATE", "DELETE", "LOAD", "TRUNCATE",
                          "CALL", "EXECUTE", "IMPORT", "HANDLER", "DO"})
        if (t.IsWord(w))
            return true;
    return false;
}

// Collects the tokens of a statement held in a text.
class TTokenCollector : public IServerTokenSink {
public:
    std::vector<TSqlToken> tokens;
    bool semicolon = false;
    bool assigns = false;
    void Token(const TSqlToken& t) override { tokens.push_back(t); }
    void Semicolon(int64_t) override { semicolon = true; }
    void Assignment(int64_t) override { assigns = true; }
};


}  // namespace

TTri TScriptDatabaseStatements::ClientNoBackslashEscapes() const
{
    return view_.nbe;
}

TTri TScriptDatabaseStatements::ClientAnsiQuotes() const
{
    return view_.ansi;
}

TScriptCharset TScriptDatabaseStatements::ClientCharset() const
{
    return view_.charset;
}

// The client reads a query with the flags the server told it after the one before: the
// statements of a query change them only once it is sent whole.
void TScriptDatabaseStatements::RefreshClientView()
{
    view_.nbe = clientOwn_ ? clientNbe_ : session_->NoBackslashEscapes();
    view_.ansi = clientOwn_ ? clientAnsi_ : session_->ClientAnsiQuotes();
    view_.charset = session_->ClientCharset();
}

// What the sql_mode a routine's body may set gives the client's quoting flags: the server
// sets the caller's mode back when the routine returns, but the client keeps the flags of
// the routine's last SET until the script sets sql_mode itself.
void TScriptDatabaseStatements::NoteBodyModes(const std::vector<TSqlToken>& t)
{
    TBodyModes& m = body_;
    // Text run through PREPARE or EXECUTE IMMEDIATE: a literal is seen, anything else not.
    if (t[0].IsWord("PREPARE") || (t[0].IsWord("EXECUTE") && t.size() > 1 && t[1].IsWord("IMMEDIATE"))) {
        const size_t v = t[0].IsWord("PREPARE") ? 3 : 2;
        if (v >= t.size() || t[v].kind != TSqlToken::TKind::String || t[v].unsure ||
            LowerAscii(t[v].text).find("sql_mode") != std::string::npos)
            m.unknown = true;
        return;
    }
    // A procedure it calls acts as its own part; it may be made later in the script.
    if (t[0].IsWord("CALL")) {
        const size_t n = t.size() > 3 && t[2].IsPunct('.') ? 3 : 1;
        if (n < t.size())
            m.calls.push_back(LowerAscii(t[n].text));
        else
            m.unknown = true;
        return;
    }
    if (!t[0].IsWord("SET"))
        return;
    for (size_t i = 1; i < t.size(); ++i) {
        if (!t[i].IsWord("SQL_MODE"))
            continue;
        size_t v = i + 1;
        while (v < t.size() && (t[v].IsPunct(':') || t[v].IsPunct('=')))
            ++v;
        bool nbe = false, ansi = false;
        const bool literal = v < t.size() && !t[v].unsure &&
                             (t[v].kind == TSqlToken::TKind::String || t[v].kind == TSqlToken::TKind::Word) &&
                             !t[v].IsWord("DEFAULT") && (v + 1 >= t.size() || t[v + 1].IsPunct(','));
        if (!literal || !session_->QuotingOfMode(t[v].text, nbe, ansi)) {
            m.unknown = true;
            continue;
        }
        m.nbe[nbe] = true;
        m.ansi[ansi] = true;
    }
}

// A statement that may run a routine: a procedure runs at a CALL, a trigger where rows are
// written, a function anywhere. The client's flags are then those of the routine's last
// SET of sql_mode, or still its own.
void TScriptDatabaseStatements::StaleClientFlags(const std::vector<TSqlToken>& t)
{
    TBodyModes may;
    std::vector<std::string> seen;
    // A routine's modes with those of the procedures it calls; one the script did not
    // make may set anything.
    std::function<void(const TBodyModes&)> take = [&](const TBodyModes& m) {
        may.Add(m);
        for (const std::string& name : m.calls) {
            if (std::find(seen.begin(), seen.end(), name) != seen.end())
                continue;
            seen.push_back(name);
            const auto it = procedures_.find(name);
            if (it == procedures_.end())
                may.unknown = true;
            else
                take(it->second);
        }
    };
    take(functionModes_);
    if (t[0].IsWord("CALL")) {
        TBodyModes call;
        const size_t n = t.size() > 3 && t[2].IsPunct('.') ? 3 : 1;
        if (n < t.size())
            call.calls.push_back(LowerAscii(t[n].text));
        else
            call.unknown = true;
        take(call);
    }
    for (const char* w : {"INSERT", "REPLACE", "UPDATE", "DELETE", "LOAD"})
        if (t[0].IsWord(w))
            take(triggerModes_);
    if (!may.unknown && !may.nbe[0] && !may.nbe[1] && !may.ansi[0] && !may.ansi[1])
        return;
    // Each flag: what the client has now, or what a routine may have left.
    auto merge = [&](TTri now, const bool left[2]) {
        if (may.unknown || now == TTri::Unknown)
            return TTri::Unknown;
        return (now == TTri::Yes ? left[0] : left[1]) ? TTri::Unknown : now;
    };
    const TTri n = merge(clientOwn_ ? clientNbe_ : session_->NoBackslashEscapes(), may.nbe);
    const TTri a = merge(clientOwn_ ? clientAnsi_ : session_->ClientAnsiQuotes(), may.ansi);
    clientNbe_ = n;
    clientAnsi_ = a;
    clientOwn_ = true;
}

void TScriptDatabaseStatements::TStatementReceiver::Statement(const TReadStatement& st)
{
    owner.Classify(st);
}

// A statement the server runs through PREPARE or EXECUTE IMMEDIATE, whose text is known:
// read as the server will read it. False when it was refused.
namespace {

// A statement text that PREPARE or EXECUTE IMMEDIATE hands the server, read as it will
// read it now.
struct TDynamicText {
    std::vector<TSqlToken> tokens;
    bool assigns = false;
    bool apart = false;                // read otherwise by the server, or more than one statement
    size_t database = SIZE_MAX;        // where a database statement begins
    size_t nested = SIZE_MAX;          // where it runs another through PREPARE or EXECUTE
};

TDynamicText ReadDynamicText(const TScriptSessionState& session, const std::string& text)
{
    TTokenCollector collector;
    TServerStatementLexer lexer(session, collector);
    lexer.Feed(reinterpret_cast<const unsigned char*>(text.data()), text.size(), 0);
    const bool neutral = lexer.EndQuery();
    TDynamicText d;
    d.tokens = std::move(collector.tokens);
    d.assigns = collector.assigns;
    d.apart = lexer.Ambiguity() >= 0 || !neutral || collector.semicolon;
    const std::vector<TSqlToken>& t = d.tokens;
    for (size_t i = 0; i < t.size(); ++i) {
        if (d.database == SIZE_MAX && (i == 0 ? IsDatabaseStatement(t) : DatabaseWord(t, i) > 0))
            d.database = i;
        if (d.nested == SIZE_MAX && (t[i].IsWord("PREPARE") || t[i].IsWord("EXECUTE")))
            d.nested = i;
        // "INTO @x" assigns as ":=" does.
        if (t[i].IsWord("INTO") && i + 1 < t.size() && t[i + 1].IsPunct('@'))
            d.assigns = true;
    }
    return d;
}

}  // namespace

bool TScriptDatabaseStatements::CheckDynamic(const std::string& text, int64_t at, const char* via,
                                             TStatementRun run)
{
    const TDynamicText d = ReadDynamicText(*session_, text);
    const std::vector<TSqlToken>& t = d.tokens;
    if (d.apart) {
        Refuse(at, std::string("the statement that runs through ") + via + " could be read apart by the server, so");
        return false;
    }
    if (d.database < d.nested) {
        Refuse(at, "the database statement \"" + Words(t, d.database) + "\" runs through " + via);
        return false;
    }
    if (d.nested != SIZE_MAX) {
        Refuse(at, std::string("the statement that runs through ") + via + " runs another one, so");
        return false;
    }
    if (t.empty())
        return true;
    if (t[0].IsWord("SET")) {
        if (run == TStatementRun::Now) {
            if (!session_->ApplySet(t))
                Refuse(at, kUnsure);
        } else {
            session_->ApplyMaybeSet(t);
        }
    } else if (t[0].IsWord("CALL")) {
        session_->ForgetAfterCall();
        StaleClientFlags(t);
    } else if (d.assigns && t[0].IsWord("SELECT")) {
        session_->ApplySelectInto(t, run == TStatementRun::Now);
    } else if (d.assigns) {
        session_->ForgetUserVariables();
    }
    return !Refused();
}

void TScriptDatabaseStatements::Classify(const TReadStatement& st)
{
    if (Refused() || st.tokens.empty())
        return;
    const std::vector<TSqlToken>& t = st.tokens;
    const TSqlToken& t0 = t.front();
    if (st.run == TStatementRun::Later) {
        // The server sets a routine's sql_mode back when it returns, but the client keeps
        // the flags the routine's own mode gave it: note a body whose mode may read apart.
        NoteBodyModes(t);
        // Stored, not run. A trigger or a function runs later in this session, whenever
        // a row or an expression calls it: the user variables it names may change then.
        if ((st.routine == TRoutineKind::Function || st.routine == TRoutineKind::Trigger) &&
            (t0.IsWord("SET") || st.assigns)) {
            std::vector<TSqlToken> named;
            for (size_t i = 0; i + 1 < t.size(); ++i)
                if (t[i].IsPunct('@') && !(i > 0 && t[i - 1].IsPunct('@')) && !t[i + 1].IsPunct('@')) {
                    TSqlToken eq;
                    eq.kind = TSqlToken::TKind::Punct;
                    eq.text = "=";
                    named.insert(named.end(), {t[i], t[i + 1], eq});
                }
            session_->ForgetAssignedVariables(named);
        }
        return;
    }
    if (st.run == TStatementRun::Maybe) {
        if (IsDatabaseStatement(t)) {
            Refuse(t0.begin, "a compound statement that runs at once holds the database statement \"" + Words(t) + "\"");
            return;
        }
        if (t0.IsWord("SET"))
            session_->ApplyMaybeSet(t);
        else if (t0.IsWord("CALL"))
            session_->ForgetAfterCall();
        else if (t0.IsWord("PREPARE") || t0.IsWord("EXECUTE") || t0.IsWord("DEALLOCATE"))
            Dynamic(st);
        StaleClientFlags(t);
        if (st.assigns && t0.IsWord("SELECT"))
            session_->ApplySelectInto(t, false);
        else if (st.assigns && !t0.IsWord("SET"))
            session_->ForgetUserVariables();
        return;
    }

    // At the top: it runs now.
    ++queryStatements_;
    // With ";" as the delimiter a query holds one statement: a second one means the client
    // and the server split the script differently.
    if (st.index > 0 && reader_->Delimiter() == ";") {
        Refuse(t0.begin, kUnsure);
        return;
    }
    for (size_t i = 0; i < t.size() && i < 4; ++i)
        if (GluedKeyword(t[i])) {
            Refuse(t[i].begin, kUnsure);
            return;
        }
    if (st.unsure) {
        Refuse(t0.begin, "its stored programs are written for sql_mode ORACLE, which the restore does not read, so");
        return;
    }
    if (st.routine != TRoutineKind::None) {
        // What its body may leave the client with, once it runs.
        if (st.routine == TRoutineKind::Procedure) {
            size_t n = 0;
            while (n < t.size() && !t[n].IsWord("PROCEDURE"))
                ++n;
            while (n + 1 < t.size() && (t[n + 1].IsWord("IF") || t[n + 1].IsWord("NOT") || t[n + 1].IsWord("EXISTS")))
                ++n;
            if (n + 3 < t.size() && t[n + 2].IsPunct('.'))
                n += 2;
            if (n + 1 < t.size())
                procedures_[LowerAscii(t[n + 1].text)] = body_;
        } else if (st.routine == TRoutineKind::Trigger) {
            triggerModes_.Add(body_);
        } else if (st.routine == TRoutineKind::Function) {
            functionModes_.Add(body_);
        }
    }
    body_ = TBodyModes();
    if (st.compound || st.routine != TRoutineKind::None) {
        sawData_ = true;
        if (st.assigns)
            session_->ForgetUserVariables();
        return;
    }
    if (IsDatabaseStatement(t)) {
        ClassifyDatabaseStatement(st);
        return;
    }
    if (t0.IsWord("SET")) {
        if (t.size() > 1 && t[1].IsWord("STATEMENT")) {
            // Its settings end with its statement, which must be none this reading follows.
            for (size_t k = 2; k + 1 < t.size(); ++k)
                if (t[k].IsWord("FOR")) {
                    const TSqlToken& s = t[k + 1];
                    if (s.IsWord("USE") || s.IsWord("CREATE") || s.IsWord("DROP") || s.IsWord("ALTER") ||
                        s.IsWord("SET") || s.IsWord("PREPARE") || s.IsWord("EXECUTE") || s.IsWord("CALL"))
                        Refuse(s.begin, kUnsure);
                    break;
                }
            sawData_ = true;
            return;
        }
        if (st.cut) {
            session_->Forget();
            return;
        }
        if (!session_->ApplySet(t))
            Refuse(t0.begin, kUnsure);
        // The server tells the client its flags again when sql_mode is set.
        for (const TSqlToken& k : t)
            if (k.IsWord("SQL_MODE"))
                clientNbe_ = clientAnsi_ = TTri::Unknown, clientOwn_ = false;
        return;
    }
    // Any other statement may run a routine: a CALL, a trigger, a function.
    StaleClientFlags(t);
    if (MakesOrWrites(t0))
        sawData_ = true;
    if (t0.IsWord("CALL")) {
        session_->ForgetAfterCall();
    } else if (t0.IsWord("PREPARE") || t0.IsWord("EXECUTE") || t0.IsWord("DEALLOCATE")) {
        Dynamic(st);
    } else if (t0.IsWord("BINLOG")) {
        session_->Forget();
    }
    if (st.assigns && t0.IsWord("SELECT"))
        session_->ApplySelectInto(t);
    else if (st.assigns)
        session_->ForgetUserVariables();
}

// PREPARE name FROM text, EXECUTE IMMEDIATE text, EXECUTE name, DEALLOCATE PREPARE name.
void TScriptDatabaseStatements::Dynamic(const TReadStatement& st)
{
    const std::vector<TSqlToken>& t = st.tokens;
    const TSqlToken& t0 = t.front();
    const char* via = t0.IsWord("PREPARE") ? "PREPARE" : "EXECUTE IMMEDIATE";
    if (t0.IsWord("DEALLOCATE") || (t0.IsWord("DROP") && t.size() > 1 && t[1].IsWord("PREPARE"))) {
        if (t.size() > 2)
            prepared_.erase(LowerAscii(t[2].text));
        return;
    }
    if (t0.IsWord("EXECUTE") && !(t.size() > 1 && t[1].IsWord("IMMEDIATE"))) {
        // The text prepared under that name, when it is known; else anything may change.
        auto it = t.size() > 1 ? prepared_.find(LowerAscii(t[1].text)) : prepared_.end();
        if (it == prepared_.end() || !it->second.known)
            session_->Forget();
        else
            CheckDynamic(it->second.text, t0.begin, "EXECUTE", st.run);
        return;
    }
    size_t from = 2;  // EXECUTE IMMEDIATE expr
    std::string name;
    if (t0.IsWord("PREPARE")) {
        if (t.size() < 4 || !t[2].IsWord("FROM")) {
            session_->Forget();
            return;
        }
        name = LowerAscii(t[1].text);
        from = 3;
    }
    size_t end = t.size();
    for (size_t i = from; i < t.size(); ++i)
        if (t[i].IsWord("USING")) {
            end = i;
            break;
        }
    const TScriptValue value = st.cut ? TScriptValue{} : session_->Evaluate(t, from, end);
    if (!value.known || value.null) {
        // A user variable set inside a compound statement may hold a text the script gave.
        for (const std::string& text : session_->PossibleTexts(t, from, end)) {
            const TDynamicText d = ReadDynamicText(*session_, text);
            if (d.database != SIZE_MAX) {
                Refuse(t0.begin, "the database statement \"" + Words(d.tokens, d.database) + "\" may run through " + via);
                return;
            }
        }
        // Run as written, like a CALL: the README says so. What it sets is not known.
        if (!name.empty())
            prepared_[name] = TPrepared{};
        if (!t0.IsWord("PREPARE"))
            session_->Forget();
        return;
    }
    if (t0.IsWord("PREPARE")) {
        // Read now, as the server prepares it now; it acts when it is executed.
        const TDynamicText d = ReadDynamicText(*session_, value.text);
        if (d.database != SIZE_MAX) {
            Refuse(t0.begin, "the database statement \"" + Words(d.tokens, d.database) + "\" runs through PREPARE");
            return;
        }
        prepared_[name] = st.run == TStatementRun::Now ? TPrepared{true, value.text} : TPrepared{};
        return;
    }
    CheckDynamic(value.text, t0.begin, via, st.run);
}

void TScriptDatabaseStatements::ClassifyDatabaseStatement(const TReadStatement& st)
{
    const std::vector<TSqlToken>& t = st.tokens;
    const TSqlToken& t0 = t.front();
    auto nameToken = [&](const TSqlToken& n) {
        return (n.kind == TSqlToken::TKind::Word || n.kind == TSqlToken::TKind::Quoted) && !n.unsure;
    };
    if (st.cut) {
        Refuse(t0.begin, kUnsure);
        return;
    }
    TKind kind;
    size_t i = 1;
    if (t0.IsWord("USE")) {
        kind = TKind::Use;
    } else {
        kind = t0.IsWord("CREATE") ? TKind::Create : t0.IsWord("DROP") ? TKind::Drop : TKind::Alter;
        i = DatabaseWord(t, 0) + 1;
    }
    bool ifNotExists = false;
    if (kind != TKind::Use)
        while (i < t.size() && (t[i].IsWord("IF") || t[i].IsWord("NOT") || t[i].IsWord("EXISTS"))) {
            ifNotExists = ifNotExists || t[i].IsWord("NOT");
            ++i;
        }
    TStatement s;
    s.kind = kind;
    static const char* const kAlterOptions[] = {"DEFAULT", "CHARACTER", "CHARSET", "COLLATE", "COMMENT"};
    auto isOption = [&](size_t k) {
        return k < t.size() && std::any_of(std::begin(kAlterOptions), std::end(kAlterOptions), [&](const char* w) { return t[k].IsWord(w); });
    };
    if (i < t.size() && nameToken(t[i]) && !(kind == TKind::Alter && isOption(i))) {
        s.name = t[i].text;
        s.nameBegin = t[i].begin;
        s.nameEnd = t[i].end;
        ++i;
    } else if (kind != TKind::Alter || (i < t.size() && t[i].unsure)) {
        Refuse(t0.begin, "it names a database in a form the restore cannot be sure of");
        return;
    }
    if (kind == TKind::Use && i != t.size()) {
        Refuse(t0.begin, "it selects a database by a name the restore cannot be sure of");
        return;
    }
    if (kind == TKind::Alter && s.nameBegin >= 0 && i < t.size() && !isOption(i)) {
        // "ALTER DATABASE x UPGRADE ..." needs its name.
        Refuse(t0.begin, "it alters a database in a way the restore cannot turn to its target");
        return;
    }
    // A database made, dropped or used after tables or rows is not the one they are for.
    if (!sawData_) {
        if (kind == TKind::Use) {
            used_ = s.name;
        } else if (kind == TKind::Drop) {
            made_.erase(s.name);
        } else if (kind == TKind::Create && !(ifNotExists && made_.count(s.name))) {
            // One that stands already keeps its defaults under IF NOT EXISTS.
            TMade& made = made_[s.name];
            made.order = ++madeCount_;
            made.defaults = {};
            for (; i + 1 < t.size(); ++i) {
                size_t value = i + 1;
                std::string* target = nullptr;
                if (t[i].IsWord("CHARACTER") && t[i + 1].IsWord("SET")) {
                    target = &made.defaults.charset;
                    ++value;
                } else if (t[i].IsWord("CHARSET")) {
                    target = &made.defaults.charset;
                } else if (t[i].IsWord("COLLATE")) {
                    target = &made.defaults.collation;
                }
                if (target && value < t.size() && t[value].IsPunct('='))
                    ++value;
                if (target && value < t.size()) {
                    *target = LowerAscii(t[value].text);
                    i = value;
                }
            }
        }
    }
    if (named_) {
        Refuse(t0.begin, kUnsure);  // two in one query
        return;
    }
    s.begin = t0.begin;  // until the query's extent is known
    named_ = s;
    namedWords_ = Words(t);
}

TDatabaseCharset TScriptDatabaseStatements::CreatedCharset() const
{
    if (used_) {
        const auto it = made_.find(*used_);
        return it == made_.end() ? TDatabaseCharset{} : it->second.defaults;
    }
    const TMade* last = nullptr;
    for (const auto& [name, made] : made_)
        if (!last || made.order > last->order)
            last = &made;
    return last ? last->defaults : TDatabaseCharset{};
}

std::vector<std::string> TScriptDatabaseStatements::Databases() const
{
    std::vector<std::string> names;
    for (const TStatement& st : statements_)
        if (st.nameBegin >= 0 && std::find(names.begin(), names.end(), st.name) == names.end())
            names.push_back(st.name);
    return names;
}

TScriptTargetRewriter::TScriptTargetRewriter(const TScriptDatabaseStatements& scan, const std::string& target)
{
    using TKind = TScriptDatabaseStatements::TKind;
    cuts_ = scan.LeftOut();
    for (const auto& st : scan.Statements()) {
        if (st.kind == TKind::Create || st.kind == TKind::Drop)
            cuts_.emplace_back(st.begin, st.end);
        else if (st.kind == TKind::Use && st.name != target)
            cuts_.emplace_back(st.begin, st.end);
        else if (st.kind == TKind::Alter && st.nameBegin >= 0 && st.name != target)
            cuts_.emplace_back(st.nameBegin, st.nameEnd);
    }
    std::sort(cuts_.begin(), cuts_.end());
    // One cut may hold another (a name in a statement left out).
    std::vector<std::pair<int64_t, int64_t>> merged;
    for (const auto& c : cuts_) {
        if (!merged.empty() && c.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, c.second);
        else
            merged.push_back(c);
    }
    cuts_ = std::move(merged);
}

void TScriptTargetRewriter::Rewrite(const char* data, size_t size, std::string& out)
{
    out.clear();
    size_t i = 0;
    while (i < size) {
        while (next_ < cuts_.size() && cuts_[next_].second <= pos_)
            ++next_;
        if (next_ < cuts_.size() && cuts_[next_].first <= pos_) {
            const size_t skip = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size - i), cuts_[next_].second - pos_));
            i += skip;
            pos_ += static_cast<int64_t>(skip);
            continue;
        }
        const int64_t until = next_ < cuts_.size() ? cuts_[next_].first : INT64_MAX;
        const size_t copy = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size - i), until - pos_));
        out.append(data + i, copy);
        i += copy;
        pos_ += static_cast<int64_t>(copy);
    }
}
