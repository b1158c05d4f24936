/*
 * Follows the session settings that decide how a restore script is read, and derives what a
 * statement splitter needs: the kind of the client's and the session's character set, and the
 * NO_BACKSLASH_ESCAPES and ANSI_QUOTES flags. Character-set kinds come from a name or from the
 * process locale, and ScriptCharLength then tells whether two bytes form one double-byte
 * character. TScriptSessionState starts from what was learnt at connect. ApplySet splits a SET
 * statement into assignments and Evaluate reads each value. SetSqlMode and SetServerCharset turn
 * the stored text into the flags and the kind, and anything not followed makes the affected values
 * unknown.
 */
#include "script_session_state.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

std::string Lower(std::string s)
{
    // The cast to unsigned char keeps bytes of 0x80 and above from reaching tolower as negative
    // values.
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return s;
}

bool Between(unsigned char c, unsigned char lo, unsigned char hi)
{
    return c >= lo && c <= hi;
}

// The sql_mode flags of a mode text: "NO_BACKSLASH_ESCAPES", and ANSI_QUOTES alone or in
// the modes that include it. False for a text the server would refuse or read otherwise.
bool SqlModeFlags(const std::string& text, TTri& noBackslash, TTri& ansi)
{
    static const char* const kAnsiQuoting[] = {"ansi_quotes", "ansi", "db2", "maxdb", "mssql", "oracle", "postgresql"};
    bool nb = false, aq = false;
    size_t b = 0;
    // "<=" lets the item after the last comma be read. Empty items, as in "a,,b" or a trailing
    // comma, are skipped, and an empty text gives both flags No. For "a,", the items are "a" and
    // "", then b becomes 3 and the loop ends.
    while (b <= text.size()) {
        size_t e = text.find(',', b);
        if (e == std::string::npos)
            e = text.size();
        std::string mode = Lower(text.substr(b, e - b));
        if (!mode.empty()) {
            // Any item with a character other than a letter, digit or underscore, or that starts
            // with a digit, rejects the whole text. So "ANSI, TRADITIONAL", with its space, makes
            // the caller mark everything unknown.
            if (!std::all_of(mode.begin(), mode.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }) ||
                std::isdigit(static_cast<unsigned char>(mode[0])))
                return false;
            // Example: "ANSI,NO_BACKSLASH_ESCAPES" lowers to "ansi" and "no_backslash_escapes",
            // which sets both flags.
            if (mode == "no_backslash_escapes")
                nb = true;
            else if (std::any_of(std::begin(kAnsiQuoting), std::end(kAnsiQuoting), [&](const char* m) { return mode == m; }))
                aq = true;
        }
        b = e + 1;
    }
    noBackslash = nb ? TTri::Yes : TTri::No;
    ansi = aq ? TTri::Yes : TTri::No;
    return true;
}

}  // namespace

// Matches without case: "CP932" is Sjis, and an empty or unlisted name is Unknown.
TScriptCharset ScriptCharsetOfName(const std::string& name)
{
    const std::string n = Lower(name);
    if (n == "sjis" || n == "cp932")
        return TScriptCharset::Sjis;
    if (n == "big5")
        return TScriptCharset::Big5;
    if (n == "gbk")
        return TScriptCharset::Gbk;
    // Single-byte sets, and multi-byte ones whose every byte of a character is 0x80 or more.
    static const char* const kPlain[] = {
        "big5hkscs_dummy", "dec8", "cp850", "hp8", "koi8r", "latin1", "latin2", "swe7", "ascii", "ujis", "hebrew",
        "tis620", "euckr", "koi8u", "gb2312", "greek", "cp1250", "latin5", "armscii8", "utf8", "utf8mb3", "utf8mb4",
        "cp866", "keybcs2", "macce", "macroman", "cp852", "latin7", "cp1251", "cp1256", "cp1257", "binary",
        "geostd8", "eucjpms"};
    if (std::any_of(std::begin(kPlain), std::end(kPlain), [&](const char* p) { return n == p; }))
        return TScriptCharset::Plain;
    return TScriptCharset::Unknown;
}

TScriptCharset ScriptCharsetOfLocale()
{
    const char* value = nullptr;
    // The first variable that is set and not empty wins, in the order LC_ALL, LC_CTYPE, LANG; with
    // none at all the result is Plain.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    if (!value)
        return TScriptCharset::Plain;
    std::string codeset = value;
    const size_t dot = codeset.find('.');
    // The codeset is the part after the first dot, lowered, cut at "@", with "-" and "_" removed.
    // "ja_JP.Shift_JIS" gives "shiftjis" and so Unknown; a value without a dot gives an empty
    // codeset and so Plain.
    codeset = dot == std::string::npos ? "" : Lower(codeset.substr(dot + 1));
    const size_t at = codeset.find('@');
    if (at != std::string::npos)
        codeset.resize(at);
    codeset.erase(std::remove(codeset.begin(), codeset.end(), '-'), codeset.end());
    codeset.erase(std::remove(codeset.begin(), codeset.end(), '_'), codeset.end());
    // Locales whose characters may hide an ASCII byte: which set the client then takes is
    // not followed, so the reading cannot be trusted where it would matter.
    static const char* const kHiding[] = {"sjis", "shiftjis", "cp932", "windows31j", "big5", "big5hkscs", "gbk", "cp936", "gb18030"};
    if (std::any_of(std::begin(kHiding), std::end(kHiding), [&](const char* h) { return codeset == h; }))
        return TScriptCharset::Unknown;
    return TScriptCharset::Plain;
}

// Plain and Unknown give 0, as does having fewer than two bytes left. Example for Sjis: in 0x83
// 0x5C the lead byte is in 0x81..0x9F and the second in 0x40..0x7E, so the result is 2 and the
// 0x5C is not a backslash.
int ScriptCharLength(TScriptCharset cs, const unsigned char* p, size_t avail)
{
    if (avail < 2)
        return 0;
    const unsigned char a = p[0], b = p[1];
    switch (cs) {
    case TScriptCharset::Sjis:
        return (Between(a, 0x81, 0x9F) || Between(a, 0xE0, 0xFC)) && (Between(b, 0x40, 0x7E) || Between(b, 0x80, 0xFC))
                   ? 2
                   : 0;
    case TScriptCharset::Big5:
        return Between(a, 0xA1, 0xF9) && (Between(b, 0x40, 0x7E) || Between(b, 0xA1, 0xFE)) ? 2 : 0;
    case TScriptCharset::Gbk:
        return Between(a, 0x81, 0xFE) && (Between(b, 0x40, 0x7E) || Between(b, 0x80, 0xFE)) ? 2 : 0;
    default:
        return 0;
    }
}

// Only Word tokens of the same length match, comparing ASCII letters without case, so a quoted or
// backquoted name never equals a keyword.
bool TSqlToken::IsWord(const char* word) const
{
    return kind == TKind::Word && text.size() == std::strlen(word) &&
           std::equal(text.begin(), text.end(), word, [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
           });
}

// server_ starts as the client's kind, which agrees with the "" name set below.
TScriptSessionState::TScriptSessionState(const TScriptSessionStart& start)
    : start_(start), client_(start.client), server_(start.client)
{
    // The session's character set at the start: the client's. "" stands for it, so that a
    // script that saves it and sets it back is followed.
    serverCharsetName_ = {true, ""};
    // Without a known sql_mode at connect, the mode and both flags stay unknown.
    if (start.sqlModeKnown) {
        sqlMode_ = {true, start.sqlMode};
        SetSqlMode(sqlMode_);
    }
}

// An unknown value, or a text that SqlModeFlags rejects, leaves the mode unknown and both flags
// Unknown; the text is kept but no longer counts.
void TScriptSessionState::SetSqlMode(const TValue& v)
{
    sqlMode_ = v;
    if (!v.known || !SqlModeFlags(v.text, noBackslashEscapes_, ansiQuotes_)) {
        sqlMode_.known = false;
        noBackslashEscapes_ = TTri::Unknown;
        ansiQuotes_ = TTri::Unknown;
    }
}

void TScriptSessionState::SetServerCharset(const TValue& v)
{
    serverCharsetName_ = v;
    // An empty name stands for start_.client, the client's kind at connect, not the current
    // client_. Any other name is classified by ScriptCharsetOfName.
    if (!v.known)
        server_ = TScriptCharset::Unknown;
    else
        server_ = v.text.empty() ? start_.client : ScriptCharsetOfName(v.text);
}

// The same name sets both sides, so after "charset sjis" the client and the session are both Sjis.
void TScriptSessionState::ApplyCharsetCommand(const std::string& name)
{
    client_ = ScriptCharsetOfName(name);
    SetServerCharset({true, name});
}

// With userVariablesKnown_ false, Evaluate returns unknown for any @name and ApplySet stores none.
void TScriptSessionState::Forget()
{
    SetSqlMode({});
    SetServerCharset({});
    ForgetUserVariables();
}

void TScriptSessionState::ForgetUserVariables()
{
    userVariables_.clear();
    userVariablesKnown_ = false;
}

// Marks unknown only the names assigned and keeps the rest; an entry whose known is false makes
// Evaluate return unknown for it.
void TScriptSessionState::ForgetAssignedVariables(const std::vector<TSqlToken>& t)
{
    for (size_t i = 0; i + 2 < t.size(); ++i) {
        // Skips an "@" that belongs to "@@name". Example: "SET @m = 1" has "@" at 1, "m" at 2 and
        // "=" at 3, so userVariables_["m"] becomes unknown; ":" counts too, for ":=".
        if (!t[i].IsPunct('@') || (i > 0 && t[i - 1].IsPunct('@')) || t[i + 1].IsPunct('@'))
            continue;
        const TSqlToken& next = t[i + 2];
        if (next.IsPunct('=') || next.IsPunct(':'))
            userVariables_[Lower(t[i + 1].text)] = TValue{};
    }
}

// Only sql_mode and character_set_client are followed; any other session variable reads as
// unknown.
TScriptSessionState::TValue TScriptSessionState::SessionValue(const std::string& name) const
{
    if (name == "sql_mode")
        return sqlMode_;
    if (name == "character_set_client")
        return serverCharsetName_;
    return {};
}

TScriptSessionState::TValue TScriptSessionState::Evaluate(const std::vector<TSqlToken>& t, size_t b, size_t e,
                                                          const std::string& variable) const
{
    using K = TSqlToken::TKind;
    // A single token is known when it is a string, DEFAULT, a word not starting with a digit (such
    // as ANSI) or a backquoted name; numbers and other tokens are unknown.
    if (e == b + 1) {
        const TSqlToken& v = t[b];
        if (v.kind == K::String)
            return {true, v.text};
        // DEFAULT is known only for sql_mode, where it gives the global mode learnt at connect.
        if (v.kind == K::Word && v.IsWord("DEFAULT")) {
            if (variable == "sql_mode" && start_.sqlModeKnown)
                return {true, start_.globalSqlMode};
            return {};
        }
        if (v.kind == K::Word && !v.text.empty() && !std::isdigit(static_cast<unsigned char>(v.text[0])))
            return {true, v.text};
        if (v.kind == K::Quoted && v.quote == '`')
            return {true, v.text};
        return {};
    }
    // @name, @`name`, @@name, @@session.name, @@local.name
    if (e >= b + 2 && t[b].IsPunct('@')) {
        if (t[b + 1].IsPunct('@')) {
            size_t i = b + 2;
            // A scope before a dot must be SESSION or LOCAL, so @@global.sql_mode is unknown.
            // Example: "@@session.sql_mode" is five tokens; i moves from b+2 to b+4, which is e-1,
            // so SessionValue("sql_mode") answers.
            if (i + 2 < e && t[i + 1].IsPunct('.')) {
                if (!(t[i].IsWord("SESSION") || t[i].IsWord("LOCAL")))
                    return {};
                i += 2;
            }
            // Anything after the name, such as an operator, makes the value unknown.
            if (i + 1 != e || t[i].kind != K::Word)
                return {};
            return SessionValue(Lower(t[i].text));
        }
        // @name takes exactly two tokens, and the name may be a word, a backquoted name or a
        // string.
        if (e != b + 2 || (t[b + 1].kind != K::Word && t[b + 1].kind != K::Quoted && t[b + 1].kind != K::String))
            return {};
        if (!userVariablesKnown_)
            return {};
        auto it = userVariables_.find(Lower(t[b + 1].text));
        // A variable never set is NULL: not a value these settings take.
        return it == userVariables_.end() ? TValue{} : it->second;
    }
    return {};
}

// Returns false only when NAMES, CHARSET or CHARACTER SET has nothing after it; every other path
// returns true.
bool TScriptSessionState::ApplySet(const std::vector<TSqlToken>& t)
{
    using K = TSqlToken::TKind;
    size_t i = 1;
    if (i >= t.size())
        return true;
    // Statements that change none of what is followed here.
    // SET STATEMENT ... FOR: its settings end with its statement, which is read on its own.
    for (const char* w : {"PASSWORD", "ROLE", "DEFAULT", "TRANSACTION", "STATEMENT"})
        if (t[i].IsWord(w))
            return true;
    if (t[i].IsWord("NAMES") || t[i].IsWord("CHARSET") || (t[i].IsWord("CHARACTER") && i + 1 < t.size() && t[i + 1].IsWord("SET"))) {
        // v is the value's index: 2 after NAMES or CHARSET, 3 after CHARACTER SET.
        const size_t v = t[i].IsWord("CHARACTER") ? i + 2 : i + 1;
        size_t e = v + 1;
        if (v >= t.size())
            return false;
        TValue value;
        if (t[v].IsWord("DEFAULT"))
            value = {};
        else if (t[v].kind == K::Word || t[v].kind == K::String || (t[v].kind == K::Quoted && t[v].quote == '`'))
            value = {true, t[v].text};
        // NAMES x COLLATE y
        if (e < t.size() && t[e].IsWord("COLLATE"))
            e += 2;
        // Example: in "SET NAMES utf8mb4 COLLATE utf8mb4_bin", e moves from 3 to 5, the token
        // count, so the value stays "utf8mb4". Any token left over makes it unknown.
        if (e < t.size())
            value = {};
        SetServerCharset(value);
        return true;
    }
    // Assignments separated by commas at depth 0.
    while (i < t.size()) {
        size_t end = i;
        int depth = 0;
        for (; end < t.size(); ++end) {
            if (t[end].IsPunct('('))
                ++depth;
            else if (t[end].IsPunct(')'))
                --depth;
            else if (depth == 0 && t[end].IsPunct(','))
                break;
        }
        // [GLOBAL|SESSION|LOCAL] name | @@[scope.]name | @user, then "=" or ":=", then the value
        size_t p = i;
        // A name without a scope is a session variable, and LOCAL counts as SESSION.
        enum { Session, Global, User } scope = Session;
        std::string name;
        if (p < end && (t[p].IsWord("GLOBAL") || t[p].IsWord("SESSION") || t[p].IsWord("LOCAL"))) {
            scope = t[p].IsWord("GLOBAL") ? Global : Session;
            ++p;
        }
        // In @@scope.name, any word before the dot other than GLOBAL counts as session.
        if (p + 1 < end && t[p].IsPunct('@') && t[p + 1].IsPunct('@')) {
            p += 2;
            if (p + 2 < end && t[p + 1].IsPunct('.')) {
                scope = t[p].IsWord("GLOBAL") ? Global : Session;
                p += 2;
            }
            if (p < end && t[p].kind == K::Word)
                name = Lower(t[p++].text);
        } else if (p + 1 < end && t[p].IsPunct('@')) {
            scope = User;
            name = Lower(t[p + 1].text);
            p += 2;
        } else if (p < end && (t[p].kind == K::Word || (t[p].kind == K::Quoted && t[p].quote == '`'))) {
            name = Lower(t[p++].text);
        }
        // Only "=" or ":=" right after the name makes an assignment; otherwise the name is cleared
        // so that the statement is not followed.
        size_t valueBegin = p;
        if (p < end && t[p].IsPunct('='))
            valueBegin = p + 1;
        else if (p + 1 < end && t[p].IsPunct(':') && t[p + 1].IsPunct('='))
            valueBegin = p + 2;
        else
            name.clear();
        // Returns at once, so later assignments of the same statement are not read; the call still
        // reports success.
        if (name.empty()) {
            // Not an assignment this reading follows: whatever it sets, nothing followed may
            // depend on it from now on.
            Forget();
            return true;
        }
        // An empty value, as in "sql_mode =", is unknown.
        const TValue value = valueBegin < end ? Evaluate(t, valueBegin, end, name) : TValue{};
        // Global assignments, and session variables other than the two followed, change nothing.
        // User variables are stored only while they are still known.
        if (scope == User) {
            if (userVariablesKnown_)
                userVariables_[name] = value;
        } else if (scope == Session) {
            if (name == "sql_mode")
                SetSqlMode(value);
            else if (name == "character_set_client")
                SetServerCharset(value);
        }
        // Steps past the comma. After the last assignment, end is the token count, so the loop
        // stops.
        i = end + 1;
    }
    return true;
}
