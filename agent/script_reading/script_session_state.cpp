/*
 * Follows what a script's statements do to the session settings that decide how its later queries
 * are read: the sql_mode flags for quoting, ORACLE and EMPTY_STRING_IS_NULL, the server's
 * character_set_client, and user variables. Each setting is a TValue: a known/NULL/text triple
 * plus an origin that marks it as read as an sql_mode (carrying its flags) or as a character set.
 * Because of that origin, a mode saved in a user variable and set back later keeps its flags even
 * when its text is unknown. ApplySet, ApplySelectInto and ApplyMaybeSet read a statement's tokens,
 * work out each value with a small evaluator (EvaluateRange, EvaluateOne, EvaluateCall) and assign
 * it. Where the server could refuse the statement, old and new values are merged so that only what
 * both agree on is kept, and whatever cannot be read makes the settings it may touch unknown
 * rather than guessed.
 */
#include "script_session_state.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "helpers.h"

namespace {

std::string Upper(std::string s)
{
    // Upper-cases byte by byte, casting to unsigned char first so bytes of 0x80 and above are
    // valid arguments to toupper.
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return s;
}

bool Between(unsigned char c, unsigned char lo, unsigned char hi)
{
    // Both bounds are inclusive.
    return c >= lo && c <= hi;
}

bool Ascii(const std::string& s)
{
    // True for the empty string; any byte of 0x80 or more makes it false.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::vector<std::string> SplitCommas(const std::string& text)
{
    // Always yields at least one part, and keeps empty ones: "" gives {""}, "A,,B" gives {"A", "",
    // "B"}, and "A," gives {"A", ""}, so callers decide what an empty entry means.
    std::vector<std::string> parts;
    size_t b = 0;
    while (true) {
        const size_t e = text.find(',', b);
        parts.push_back(text.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos)
            return parts;
        b = e + 1;
    }
}

// MariaDB's sql_mode names in the order of their bits, which is the order @@sql_mode lists
// them in (as MariaDB 10.11 reports them).
const char* const kMariaModes[] = {
    "REAL_AS_FLOAT", "PIPES_AS_CONCAT", "ANSI_QUOTES", "IGNORE_SPACE", "IGNORE_BAD_TABLE_OPTIONS",
    "ONLY_FULL_GROUP_BY", "NO_UNSIGNED_SUBTRACTION", "NO_DIR_IN_CREATE", "POSTGRESQL", "ORACLE", "MSSQL", "DB2",
    "MAXDB", "NO_KEY_OPTIONS", "NO_TABLE_OPTIONS", "NO_FIELD_OPTIONS", "MYSQL323", "MYSQL40", "ANSI",
    "NO_AUTO_VALUE_ON_ZERO", "NO_BACKSLASH_ESCAPES", "STRICT_TRANS_TABLES", "STRICT_ALL_TABLES", "NO_ZERO_IN_DATE",
    "NO_ZERO_DATE", "ALLOW_INVALID_DATES", "ERROR_FOR_DIVISION_BY_ZERO", "TRADITIONAL", "NO_AUTO_CREATE_USER",
    "HIGH_NOT_PRECEDENCE", "NO_ENGINE_SUBSTITUTION", "PAD_CHAR_TO_FULL_LENGTH", "EMPTY_STRING_IS_NULL",
    "SIMULTANEOUS_ASSIGNMENT", "TIME_ROUND_FRACTIONAL"};

// What each combination mode sets besides itself on MariaDB.
const struct {
    const char* name;
    const char* parts;
} kMariaCombinations[] = {
    {"POSTGRESQL", "PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,NO_KEY_OPTIONS,NO_TABLE_OPTIONS,NO_FIELD_OPTIONS"},
    {"ORACLE", "PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,NO_KEY_OPTIONS,NO_TABLE_OPTIONS,NO_FIELD_OPTIONS,"
               "NO_AUTO_CREATE_USER,SIMULTANEOUS_ASSIGNMENT"},
    {"MSSQL", "PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,NO_KEY_OPTIONS,NO_TABLE_OPTIONS,NO_FIELD_OPTIONS"},
    {"DB2", "PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,NO_KEY_OPTIONS,NO_TABLE_OPTIONS,NO_FIELD_OPTIONS"},
    {"MAXDB", "PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,NO_KEY_OPTIONS,NO_TABLE_OPTIONS,NO_FIELD_OPTIONS,"
              "NO_AUTO_CREATE_USER"},
    {"MYSQL323", "HIGH_NOT_PRECEDENCE"},
    {"MYSQL40", "HIGH_NOT_PRECEDENCE"},
    {"ANSI", "REAL_AS_FLOAT,PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE"},
    {"TRADITIONAL", "STRICT_TRANS_TABLES,STRICT_ALL_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,ERROR_FOR_DIVISION_BY_ZERO,"
                    "NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION"},
};

int MariaModeBit(const std::string& upper)
{
    // The index in kMariaModes is the mode's bit; the name must already be upper case, and -1
    // means the name is not a mode.
    for (size_t i = 0; i < std::size(kMariaModes); ++i)
        if (upper == kMariaModes[i])
            return static_cast<int>(i);
    return -1;
}

uint64_t MariaModeMask(const std::string& upper)
{
    // A mode's own bit plus, for a combination, the bits of its parts. For example "ANSI" is bit
    // 18 plus bits 0 to 3, giving 0x4000F. Every part named in kMariaCombinations is in
    // kMariaModes, so MariaModeBit never returns -1 inside the loop; a part added there must be
    // added to kMariaModes too.
    const int bit = MariaModeBit(upper);
    if (bit < 0)
        return 0;
    uint64_t mask = uint64_t(1) << bit;
    for (const auto& c : kMariaCombinations)
        if (upper == c.name)
            for (const std::string& part : SplitCommas(c.parts))
                mask |= uint64_t(1) << MariaModeBit(part);
    return mask;
}

// The modes a text sets on MariaDB 10.4 and later: blanks at its end are dropped, empty
// entries are skipped, any other entry must be a mode's name in any case. False for a
// text the server refuses.
bool MariaModeBits(std::string text, uint64_t& bits)
{
    // Only trailing spaces go: "ansi, " becomes "ansi,", whose empty last entry is skipped, while
    // " ansi" keeps its leading blank, matches no mode and makes the whole text fail.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    bits = 0;
    for (const std::string& entry : SplitCommas(text)) {
        if (entry.empty())
            continue;
        // An unknown name makes the mask zero, which is also how a refused text is told apart from
        // an empty one: the empty text returns true with no bits.
        const uint64_t mask = MariaModeMask(Upper(entry));
        if (!mask)
            return false;
        bits |= mask;
    }
    return true;
}

std::string MariaModeText(uint64_t bits)
{
    // Rebuilds the text in bit order with combinations written out. For example the bits read from
    // "ansi" give "REAL_AS_FLOAT,PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ANSI", and zero bits
    // give "".
    std::string text;
    for (size_t i = 0; i < std::size(kMariaModes); ++i)
        if (bits & (uint64_t(1) << i))
            text += (text.empty() ? "" : ",") + std::string(kMariaModes[i]);
    return text;
}

bool HasMode(uint64_t bits, const char* name)
{
    // The name must be one in kMariaModes; the callers pass only such literals.
    return bits & (uint64_t(1) << MariaModeBit(name));
}

// The modes that include ANSI_QUOTES, on every server.
bool QuotesAsNames(const std::string& upper)
{
    // Exact match on an upper-cased entry, so each combination that sets ANSI_QUOTES counts as
    // well as ANSI_QUOTES itself.
    for (const char* m : {"ANSI_QUOTES", "ANSI", "DB2", "MAXDB", "MSSQL", "ORACLE", "POSTGRESQL"})
        if (upper == m)
            return true;
    return false;
}

// A server this reading cannot ask: only names every version of it takes, in the plain
// form "A,B".
bool PortableModeName(const std::string& upper, const TScriptSessionStart& start)
{
    static const char* const kEverywhere[] = {
        "REAL_AS_FLOAT", "PIPES_AS_CONCAT", "ANSI_QUOTES", "IGNORE_SPACE", "ONLY_FULL_GROUP_BY",
        "NO_UNSIGNED_SUBTRACTION", "NO_DIR_IN_CREATE", "ANSI", "NO_AUTO_VALUE_ON_ZERO", "NO_BACKSLASH_ESCAPES",
        "STRICT_TRANS_TABLES", "STRICT_ALL_TABLES", "NO_ZERO_IN_DATE", "NO_ZERO_DATE", "ALLOW_INVALID_DATES",
        "ERROR_FOR_DIVISION_BY_ZERO", "TRADITIONAL", "HIGH_NOT_PRECEDENCE", "NO_ENGINE_SUBSTITUTION",
        "PAD_CHAR_TO_FULL_LENGTH"};
    // Gone from MySQL 8.0.
    static const char* const kBefore80[] = {"DB2", "MAXDB", "MSSQL", "MYSQL323", "MYSQL40", "ORACLE", "POSTGRESQL",
                                            "NO_KEY_OPTIONS", "NO_TABLE_OPTIONS", "NO_FIELD_OPTIONS",
                                            "NO_AUTO_CREATE_USER"};
    // Looks up the name in one of the lists below.
    auto in = [&](const auto& list) {
        return std::any_of(std::begin(list), std::end(list), [&](const char* m) { return upper == m; });
    };
    // Names in kEverywhere are taken whatever the server, including when its version is 0.
    if (in(kEverywhere))
        return true;
    // MariaDB also takes the kBefore80 names and IGNORE_BAD_TABLE_OPTIONS. This is reached only
    // for MariaDB below version 100400, because ModeOfText reads newer MariaDB by its bit table.
    if (start.mariadb)
        return in(kBefore80) || upper == "IGNORE_BAD_TABLE_OPTIONS";
    // A MySQL version of 80000 or more takes only TIME_TRUNCATE_FRACTIONAL beyond kEverywhere, and
    // none of kBefore80.
    if (start.version >= 80000)
        return upper == "TIME_TRUNCATE_FRACTIONAL";
    // An older MySQL takes kBefore80 only when its version is known; a version of 0 allows
    // kEverywhere alone. An empty entry matches nothing here, so "A,,B" is refused.
    return start.version > 0 && in(kBefore80);
}

// Reserved words that stand for a value rather than for a name.
bool ValueWord(const TSqlToken& t)
{
    // Compares case-insensitively and only for Word tokens, so a backquoted `NULL` is not one of
    // them.
    for (const char* w : {"NULL", "TRUE", "FALSE", "DEFAULT"})
        if (t.IsWord(w))
            return true;
    return false;
}

bool Adjacent(const TSqlToken& a, const TSqlToken& b)
{
    // No byte between the two tokens, so "@ x" is not read as the variable @x.
    return a.end == b.begin;
}

// The bytes of a hexadecimal or bit literal at t[i] (0x41, X'41', 0b1000001, B'1000001'),
// moving i past it; false when none stands there or the server would refuse it ("0X41" is
// a name, X'414' an error).
bool NumberLiteralBytes(const std::vector<TSqlToken>& t, size_t& i, size_t e, std::string& bytes)
{
    const TSqlToken& k = t[i];
    // The bytes replace `bytes` only on success; on false, i is left where it was.
    if (k.kind != TSqlToken::TKind::Word)
        return false;
    std::string digits;
    bool hex = false;
    size_t next = i + 1;
    // Only a lower-case 0x or 0b prefix with at least one digit is a literal; "0x" alone or "0X41"
    // falls through to the else branch and returns false.
    if (k.text.size() > 2 && k.text[0] == '0' && (k.text[1] == 'x' || k.text[1] == 'b')) {
        hex = k.text[1] == 'x';
        digits = k.text.substr(2);
        // An odd count in the 0x form is padded on the left: 0x141 reads as 0141, giving the bytes
        // 0x01 and 0x41.
        if (hex && digits.size() % 2 == 1)
            digits.insert(digits.begin(), '0');
    } else if (k.text.size() == 1 && std::strchr("xXbB", k.text[0]) && i + 1 < e &&
               t[i + 1].kind == TSqlToken::TKind::String && t[i + 1].quote == '\'' && Adjacent(k, t[i + 1])) {
        hex = k.text[0] == 'x' || k.text[0] == 'X';
        digits = t[i + 1].text;
        // The quoted hex form, unlike 0x, is refused when its digit count is odd.
        if (hex && digits.size() % 2 == 1)
            return false;
        next = i + 2;
    } else {
        return false;
    }
    const char* alphabet = hex ? "0123456789abcdefABCDEF" : "01";
    // Both forms are checked against their alphabet only here, after padding; for example 0xg1
    // fails at this point.
    if (digits.find_first_not_of(alphabet) != std::string::npos)
        return false;
    // X'' passes with no digits and gives an empty text.
    bytes.clear();
    if (hex) {
        // Each pair of hex digits becomes one byte.
        for (size_t d = 0; d < digits.size(); d += 2)
            bytes += static_cast<char>(std::stoi(digits.substr(d, 2), nullptr, 16));
    } else {
        // Bits fill whole bytes from the right.
        digits.insert(0, (8 - digits.size() % 8) % 8, '0');
        // For example 0b1000001 has seven digits, is padded to 01000001 and gives 0x41; nine
        // digits give two bytes.
        for (size_t d = 0; d < digits.size(); d += 8)
            bytes += static_cast<char>(std::stoi(digits.substr(d, 8), nullptr, 2));
    }
    i = next;
    return true;
}

bool NameToken(const TSqlToken& t)
{
    // The token kinds a user variable's name may take after @: a bare word, a backquoted name or a
    // quoted string.
    return t.kind == TSqlToken::TKind::Word || t.kind == TSqlToken::TKind::Quoted || t.kind == TSqlToken::TKind::String;
}

// The end of a SET's item that starts at b: a comma outside parentheses, or the end.
size_t ItemEnd(const std::vector<TSqlToken>& t, size_t b)
{
    // For example, in "SET @a = CONCAT(1,2), @b = 3" the first item ends at the comma after ")",
    // because the commas inside the call are at depth 1.
    size_t end = b;
    for (int depth = 0; end < t.size(); ++end) {
        // A stray ")" makes the depth negative, and later commas then no longer end the item.
        if (t[end].IsPunct('('))
            ++depth;
        else if (t[end].IsPunct(')'))
            --depth;
        else if (depth == 0 && t[end].IsPunct(','))
            break;
    }
    return end;
}

// Tokens [b, e) only read a variable that every server has: that cannot fail.
bool PlainRead(const std::vector<TSqlToken>& t, size_t b, size_t e)
{
    // Here "sure" means the item cannot make the server refuse the SET, even though the value read
    // stays unknown. Reading any user variable "@name" qualifies, as does an @@ read of one of the
    // variables listed below.
    if (e == b + 2 && t[b].IsPunct('@') && NameToken(t[b + 1]) && Adjacent(t[b], t[b + 1]))
        return true;
    if (e < b + 3 || !t[b].IsPunct('@') || !t[b + 1].IsPunct('@') || !Adjacent(t[b], t[b + 1]) ||
        !Adjacent(t[b + 1], t[b + 2]))
        return false;
    size_t n = b + 2;
    // "@@session.x" and "@@local.x" take five tokens; "@@global.x" does not match and returns
    // false.
    if (e == b + 5 && t[b + 3].IsPunct('.') && (t[n].IsWord("SESSION") || t[n].IsWord("LOCAL")))
        n = b + 4;
    else if (e != b + 3)
        return false;
    for (const char* v : {"sql_mode", "character_set_client", "character_set_results", "character_set_connection",
                          "collation_connection", "time_zone", "unique_checks", "foreign_key_checks", "sql_notes",
                          "autocommit"})
        if (t[n].IsWord(v))
            return true;
    return false;
}

}  // namespace

TScriptCharset ScriptCharsetOfName(const std::string& name)
{
    // Names are compared in lower case; Sjis, Big5 and Gbk are the sets whose second byte may be
    // an ASCII byte, so the client must step over it.
    const std::string n = LowerAscii(name);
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
    // A name in none of the lists, such as gb18030 or utf16, is Unknown, so readings that depend
    // on it are not relied on.
    if (std::any_of(std::begin(kPlain), std::end(kPlain), [&](const char* p) { return n == p; }))
        return TScriptCharset::Plain;
    return TScriptCharset::Unknown;
}

TScriptCharset ScriptCharsetOfLocale()
{
    const char* value = nullptr;
    // The first non-empty of LC_ALL, LC_CTYPE and LANG decides, the same order of precedence the C
    // library uses.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    // With no locale set the client is taken to read bytes plainly.
    if (!value)
        return TScriptCharset::Plain;
    std::string codeset = value;
    const size_t dot = codeset.find('.');
    // Only the codeset after the dot counts, lower-cased, cut at "@" and stripped of "-" and "_".
    // For example "ja_JP.Shift_JIS" gives "shiftjis", which is Unknown, while "C" has no dot,
    // gives "" and is Plain.
    codeset = dot == std::string::npos ? "" : LowerAscii(codeset.substr(dot + 1));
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

int ScriptCharLength(TScriptCharset cs, const unsigned char* p, size_t avail)
{
    // Returns 2 when the first two bytes form one double-byte character of the set, else 0. With
    // fewer than two bytes available the answer is always 0, so a caller at the end of a chunk
    // must wait for more bytes. For example, in Sjis 0x81 followed by 0x5C is one character, so
    // that 0x5C is not a backslash.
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
    // Plain and Unknown sets never join bytes.
    default:
        return 0;
    }
}

bool TSqlToken::IsWord(const char* word) const
{
    // ASCII case-insensitive, and only for Word tokens; a length mismatch fails before any byte is
    // compared.
    return kind == TKind::Word && text.size() == std::strlen(word) &&
           std::equal(text.begin(), text.end(), word, [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
           });
}

bool TScriptSessionState::TValue::operator==(const TValue& o) const
{
    // The mode flags are compared only when both values are sql_modes, and the character sets only
    // when both are character sets, so unused fields never make two values differ.
    return value.known == o.value.known && value.null == o.value.null && value.text == o.value.text &&
           origin == o.origin && (origin != TOrigin::SqlMode || mode == o.mode) &&
           (origin != TOrigin::Charset || charset == o.charset);
}

namespace {

// What a setting is after a statement that may or may not have changed it.
template <class V>
V Either(const V& a, const V& b)
{
    // Used when a statement may have failed and left the old value. If both sides agree the value
    // is kept; otherwise its text becomes unknown, but an agreed origin with the same flags or
    // character set survives. For example, under MariaDB from 10.4, "ANSI_QUOTES" and
    // "ANSI_QUOTES,STRICT_ALL_TABLES" differ in text but not in flags, so the flags stay known.
    if (a == b)
        return a;
    V v;
    if (a.origin == b.origin && a.origin == V::TOrigin::SqlMode && a.mode == b.mode) {
        v.origin = a.origin;
        v.mode = a.mode;
    } else if (a.origin == b.origin && a.origin == V::TOrigin::Charset && a.charset == b.charset) {
        v.origin = a.origin;
        v.charset = a.charset;
    }
    return v;
}

}  // namespace

// Both the client's and the server's reading sets start from start.client. The server's
// character_set_client has a Charset origin with no known text, and the sql_mode values are
// unknown unless the server reported them.
TScriptSessionState::TScriptSessionState(const TScriptSessionStart& start)
    : start_(start), client_(start.client), server_(start.client)
{
    serverCharset_.origin = TValue::TOrigin::Charset;
    serverCharset_.charset = start.client;
    SetSqlMode(start.sqlModeKnown ? ModeOfText(start.sqlMode, true) : TValue{});
    if (start.sqlModeKnown)
        globalSqlMode_ = ModeOfText(start.globalSqlMode, true);
}

TScriptSessionState::TValue TScriptSessionState::ModeOfText(const std::string& text, bool fromServer) const
{
    TValue v;
    TModeFlags& f = v.mode;
    // A text the server reported is kept as it was written. An entry with any character other than
    // letters, digits and "_" makes the whole value unknown.
    if (fromServer) {
        // As the server reports it: each mode by its name, combinations with their parts.
        for (const std::string& entry : SplitCommas(text)) {
            // Each entry is matched by its name alone. The empty text gives one empty entry, which
            // passes the character check and sets no flag, so "" is a known mode with every flag
            // off.
            const std::string m = Upper(entry);
            if (!std::all_of(m.begin(), m.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
                return {};
            f.noBackslashEscapes |= m == "NO_BACKSLASH_ESCAPES";
            f.ansiQuotes |= QuotesAsNames(m);
            f.oracle |= m == "ORACLE";
            f.emptyStringIsNull |= m == "EMPTY_STRING_IS_NULL";
        }
        v.value = {true, false, text};
    } else if (start_.mariadb && start_.version >= 100400) {
        uint64_t bits = 0;
        if (!MariaModeBits(text, bits))
            return {};
        f.noBackslashEscapes = HasMode(bits, "NO_BACKSLASH_ESCAPES");
        f.ansiQuotes = HasMode(bits, "ANSI_QUOTES");
        f.oracle = HasMode(bits, "ORACLE");
        f.emptyStringIsNull = HasMode(bits, "EMPTY_STRING_IS_NULL");
        v.value = {true, false, MariaModeText(bits)};
    } else {
        // The flags are sure, the text the server would report is not.
        if (!text.empty())
            for (const std::string& entry : SplitCommas(text)) {
                const std::string m = Upper(entry);
                if (!PortableModeName(m, start_))
                    return {};
                f.noBackslashEscapes |= m == "NO_BACKSLASH_ESCAPES";
                f.ansiQuotes |= QuotesAsNames(m);
                f.oracle |= m == "ORACLE";
            }
    }
    // Only a readable text reaches this line; every failure returns a value without the SqlMode
    // origin, which is how callers tell them apart.
    v.origin = TValue::TOrigin::SqlMode;
    return v;
}

bool TScriptSessionState::QuotingOfMode(const std::string& text, bool& noBackslashEscapes, bool& ansiQuotes) const
{
    // Reads the text as one the script sets, not as a server report; false means the server could
    // refuse it, or its names are not followed.
    const TValue v = ModeOfText(text, false);
    if (v.origin != TValue::TOrigin::SqlMode)
        return false;
    noBackslashEscapes = v.mode.noBackslashEscapes;
    ansiQuotes = v.mode.ansiQuotes;
    return true;
}

TScriptSessionState::TValue TScriptSessionState::ModeOfValue(const TValue& v, bool& sure) const
{
    // A value that is already an sql_mode passes as it is. For example, after "SET @old =
    // @@sql_mode" the variable holds the mode with its flags, so a later "SET sql_mode = @old"
    // restores them even when the text is unknown.
    if (v.origin == TValue::TOrigin::SqlMode) {
        sure = true;
        return v;
    }
    // NULL is refused, or taken for "" under EMPTY_STRING_IS_NULL: not followed.
    const TValue mode = v.value.known && !v.value.null ? ModeOfText(v.value.text, false) : TValue{};
    sure = mode.origin == TValue::TOrigin::SqlMode;
    return mode;
}

void TScriptSessionState::SetSqlMode(const TValue& v)
{
    sqlMode_ = v;
    // Without the SqlMode origin, all four flags become Unknown, never No.
    auto tri = [&](bool flag) { return v.origin != TValue::TOrigin::SqlMode ? TTri::Unknown : flag ? TTri::Yes : TTri::No; };
    noBackslashEscapes_ = tri(v.mode.noBackslashEscapes);
    ansiQuotes_ = tri(v.mode.ansiQuotes);
    oracleMode_ = tri(v.mode.oracle);
    emptyStringIsNull_ = tri(v.mode.emptyStringIsNull);
}

void TScriptSessionState::SetServerCharset(const TValue& v)
{
    serverCharset_ = v;
    // Any other origin leaves the server's reading set Unknown.
    server_ = v.origin == TValue::TOrigin::Charset ? v.charset : TScriptCharset::Unknown;
}

void TScriptSessionState::SetUserVariable(const std::string& name, const TValue& v)
{
    userVariables_[name] = v;
    // A definite value drops the texts MaySet collected for the variable.
    possible_.erase(name);
}

std::vector<std::string> TScriptSessionState::PossibleTexts(const std::vector<TSqlToken>& t, size_t b, size_t e) const
{
    // Only a range of exactly "@name", with the two tokens adjacent, is looked up. Any other
    // range, or a variable with no collected texts, gives an empty list.
    if (e != b + 2 || e > t.size() || !t[b].IsPunct('@') || !NameToken(t[b + 1]) || !Adjacent(t[b], t[b + 1]))
        return {};
    const auto it = possible_.find(LowerAscii(t[b + 1].text));
    return it == possible_.end() ? std::vector<std::string>{} : it->second;
}

void TScriptSessionState::ApplyCharsetCommand(const std::string& name)
{
    // The client's charset command changes both its own reading set and the server's
    // character_set_client to the same set; an unknown name makes both Unknown.
    client_ = ScriptCharsetOfName(name);
    TValue v;
    v.origin = TValue::TOrigin::Charset;
    v.charset = client_;
    SetServerCharset(v);
}

void TScriptSessionState::Forget()
{
    // The client's own reading set (client_) is not touched here: only its charset command changes
    // it.
    SetSqlMode({});
    globalSqlMode_ = {};
    SetServerCharset({});
    ForgetUserVariables();
}

void TScriptSessionState::ForgetAfterCall()
{
    // Keeps the session sql_mode and the server's character set, and drops the user variables and
    // the global sql_mode.
    ForgetUserVariables();
    globalSqlMode_ = {};
}

void TScriptSessionState::ForgetUserVariables()
{
    userVariables_.clear();
    // From here on, a variable never set is no longer known to be NULL.
    userVariablesKnown_ = false;
}

void TScriptSessionState::ForgetAssignedVariables(const std::vector<TSqlToken>& t)
{
    // Each "@name =" or "@name :" whose @ is not part of "@@" makes that variable unknown, so "@x
    // := 1" and "SET @x = 1" inside a body both count; the name token's kind is not checked.
    for (size_t i = 0; i + 2 < t.size(); ++i) {
        if (!t[i].IsPunct('@') || (i > 0 && t[i - 1].IsPunct('@')) || t[i + 1].IsPunct('@'))
            continue;
        const TSqlToken& next = t[i + 2];
        if (next.IsPunct('=') || next.IsPunct(':'))
            SetUserVariable(LowerAscii(t[i + 1].text), TValue{});
    }
}

void TScriptSessionState::ForgetNestedAssignments(const std::vector<TSqlToken>& t, size_t b, size_t e)
{
    for (size_t k = b; k < e; ++k) {
        // An INTO anywhere in the range may write to any variable, so all of them are forgotten.
        if (t[k].IsWord("INTO")) {
            ForgetUserVariables();
            return;
        }
        if (!t[k].IsPunct(':') || k + 1 >= e || !t[k + 1].IsPunct('='))
            continue;
        // "@name :=" assigns that variable; anything else, any of them.
        if (k >= b + 2 && t[k - 2].IsPunct('@') && NameToken(t[k - 1]) && !t[k - 1].unsure &&
            !(k >= b + 3 && t[k - 3].IsPunct('@')))
            SetUserVariable(LowerAscii(t[k - 1].text), TValue{});
        else
            ForgetUserVariables();
    }
}

TScriptSessionState::TValue TScriptSessionState::UserVariable(const std::string& name) const
{
    auto it = userVariables_.find(name);
    // A variable set by the script, even set to unknown, is returned as it was stored.
    if (it != userVariables_.end())
        return it->second;
    // One never set is NULL.
    TValue v;
    // While userVariablesKnown_ holds, a variable never set is a known NULL; after
    // ForgetUserVariables it is unknown.
    v.value.known = v.value.null = userVariablesKnown_;
    return v;
}

TScriptSessionState::TValue TScriptSessionState::SystemVariable(const std::string& scope, const std::string& name) const
{
    // An empty, "session" or "local" scope reads the session sql_mode.
    if (name == "sql_mode")
        return scope == "global" ? globalSqlMode_ : sqlMode_;
    if (name == "character_set_client" && scope != "global")
        return serverCharset_;
    return {};
}

TScriptValue TScriptSessionState::Evaluate(const std::vector<TSqlToken>& tokens, size_t begin, size_t end) const
{
    // The end is clamped to the token count, so callers may pass any end.
    return EvaluateRange(tokens, begin, std::min(end, tokens.size())).value;
}

TScriptSessionState::TValue TScriptSessionState::EvaluateRange(const std::vector<TSqlToken>& t, size_t b, size_t e) const
{
    // A single unsure token makes the whole value unknown.
    if (b >= e || std::any_of(t.begin() + static_cast<std::ptrdiff_t>(b), t.begin() + static_cast<std::ptrdiff_t>(e),
                              [](const TSqlToken& k) { return k.unsure; }))
        return {};
    size_t i = b;
    // One expression must cover the whole range: "'a' 'b'" is read as one literal, while "1 + 2"
    // leaves tokens over and is unknown.
    TValue v = EvaluateOne(t, i, e);
    return i == e ? v : TValue{};
}

TScriptSessionState::TValue TScriptSessionState::EvaluateOne(const std::vector<TSqlToken>& t, size_t& i, size_t e) const
{
    using K = TSqlToken::TKind;
    // Moving i past e makes every caller's check of i == e, or of i < e, fail, even inside nested
    // calls.
    auto fail = [&] {
        i = e + 1;
        return TValue{};
    };
    if (i >= e)
        return fail();
    const TSqlToken& k = t[i];
    if (k.IsPunct('(')) {
        ++i;
        // "(SELECT x)" is read as x; anything after x, such as FROM DUAL, fails at the ")" check.
        if (i < e && t[i].IsWord("SELECT"))
            ++i;
        TValue v = EvaluateOne(t, i, e);
        if (i >= e || !t[i].IsPunct(')'))
            return fail();
        ++i;
        return v;
    }
    if (k.IsPunct('@')) {
        // @@name, @@scope.name
        if (i + 2 < e && t[i + 1].IsPunct('@') && Adjacent(k, t[i + 1]) && t[i + 2].kind == K::Word &&
            Adjacent(t[i + 1], t[i + 2])) {
            size_t n = i + 2;
            std::string scope;
            // A scope is read only when a dot and a word follow; any scope other than session,
            // local or global fails.
            if (n + 2 < e && t[n + 1].IsPunct('.') && t[n + 2].kind == K::Word) {
                scope = LowerAscii(t[n].text);
                if (scope != "session" && scope != "local" && scope != "global")
                    return fail();
                n += 2;
            }
            i = n + 1;
            return SystemVariable(scope, LowerAscii(t[n].text));
        }
        // @name, @'name', @`name`
        if (i + 1 < e && NameToken(t[i + 1]) && Adjacent(k, t[i + 1])) {
            i += 2;
            return UserVariable(LowerAscii(t[i - 1].text));
        }
        return fail();
    }
    if (k.IsWord("NULL")) {
        ++i;
        TValue v;
        v.value.known = v.value.null = true;
        return v;
    }
    // Only these five functions, matched by their name in upper case, are computed; any other call
    // fails.
    if (k.kind == K::Word && i + 1 < e && t[i + 1].IsPunct('(')) {
        const std::string name = Upper(k.text);
        if (name != "IFNULL" && name != "COALESCE" && name != "REPLACE" && name != "CONCAT" && name != "CONCAT_WS")
            return fail();
        i += 2;
        std::vector<TValue> args;
        while (true) {
            // Each argument is itself an expression, so calls nest, as in CONCAT(IFNULL(@a, ''),
            // 'x').
            args.push_back(EvaluateOne(t, i, e));
            if (i >= e)
                return fail();
            if (t[i].IsPunct(')'))
                break;
            if (!t[i].IsPunct(','))
                return fail();
            ++i;
        }
        ++i;
        return EvaluateCall(name, args);
    }
    // A string literal: _charset'...', N'...', then more literals joined to it; or a
    // hexadecimal or bit literal, text the script gives as well, alone or introduced.
    bool introduced = false;
    // An introducer such as _latin1 must name a Plain set, and a word made only of "_" is not one.
    if (k.kind == K::Word && k.text.size() > 1 && k.text[0] == '_' && i + 1 < e) {
        if (ScriptCharsetOfName(k.text.substr(1)) != TScriptCharset::Plain)
            return fail();
        introduced = true;
        ++i;
    }
    TValue v;
    v.value.known = true;
    // A bare number such as 5 is neither a hex or bit literal nor a string, so it fails.
    if (!NumberLiteralBytes(t, i, e, v.value.text)) {
        const TSqlToken& n = t[i];
        // N'..' is taken like a plain string, but only when no introducer came before it.
        if (!introduced && (n.text == "N" || n.text == "n") && n.kind == K::Word && i + 1 < e &&
            t[i + 1].kind == K::String && t[i + 1].quote == '\'' && Adjacent(n, t[i + 1]))
            ++i;
        if (t[i].kind != K::String)
            return fail();
        // Adjacent string literals join, as the server joins them: 'a' 'b' gives "ab".
        for (; i < e && t[i].kind == K::String; ++i)
            v.value.text += t[i].text;
    }
    // Another character set's text would be converted.
    if (introduced && !Ascii(v.value.text))
        return {};
    // An empty string is NULL under EMPTY_STRING_IS_NULL, and unknown when that flag is unknown.
    if (v.value.text.empty() && emptyStringIsNull_ != TTri::No) {
        if (emptyStringIsNull_ == TTri::Unknown)
            return {};
        v.value = {true, true, ""};
    }
    return v;
}

TScriptSessionState::TValue TScriptSessionState::EvaluateCall(const std::string& name, const std::vector<TValue>& args) const
{
    // Every argument must be Sure(), otherwise the result is unknown.
    if (!std::all_of(args.begin(), args.end(), [](const TValue& a) { return a.Sure(); }))
        return {};
    const bool anyNull = std::any_of(args.begin(), args.end(), [](const TValue& a) { return a.value.null; });
    TValue null;
    null.value.known = null.value.null = true;
    auto text = [](std::string s) {
        TValue v;
        v.value = {true, false, std::move(s)};
        return v;
    };
    if (name == "IFNULL") {
        if (args.size() != 2)
            return {};
        // Exactly two arguments; the second is returned only when the first is NULL.
        return args[0].value.null ? args[1] : args[0];
    }
    if (name == "COALESCE") {
        // The first argument that is not NULL; NULL when all of them are.
        for (const TValue& a : args)
            if (!a.value.null)
                return a;
        return null;
    }
    if (name == "CONCAT_WS") {
        if (args.size() < 2)
            return {};
        // A NULL separator makes the result NULL. NULL arguments are skipped, so CONCAT_WS(',',
        // 'a', NULL, 'b') gives "a,b".
        if (args[0].value.null)
            return null;
        std::string out;
        bool first = true;
        for (size_t a = 1; a < args.size(); ++a) {
            if (args[a].value.null)
                continue;
            if (!args[a].value.known || !args[0].value.known)
                return {};
            out += (first ? "" : args[0].value.text) + args[a].value.text;
            first = false;
        }
        return text(out);
    }
    if ((name == "CONCAT" && args.empty()) || (name == "REPLACE" && args.size() != 3))
        return {};
    // Under ORACLE, CONCAT and REPLACE take NULL for "".
    if (anyNull)
        return oracleMode_ == TTri::No ? null : TValue{};
    if (!std::all_of(args.begin(), args.end(), [](const TValue& a) { return a.value.known; }))
        return {};
    if (name == "CONCAT") {
        std::string out;
        for (const TValue& a : args)
            out += a.value.text;
        return text(out);
    }
    // REPLACE, case-sensitive; the characters of other sets than ASCII are not followed.
    const std::string &s = args[0].value.text, &from = args[1].value.text, &to = args[2].value.text;
    // Matching is done byte by byte, so only ASCII texts are computed.
    if (!Ascii(s) || !Ascii(from) || !Ascii(to))
        return {};
    // An empty search text leaves the string as it is; for example REPLACE('a,b,c', ',', '') gives
    // "abc".
    if (from.empty())
        return text(s);
    std::string out;
    size_t p = 0;
    for (size_t f; (f = s.find(from, p)) != std::string::npos; p = f + from.size())
        out += s.substr(p, f - p) + to;
    return text(out + s.substr(p));
}

TScriptSessionState::TTarget TScriptSessionState::ReadTarget(const std::vector<TSqlToken>& t, size_t b, size_t e) const
{
    using K = TSqlToken::TKind;
    auto Unreadable = [] {
        TTarget u;
        u.kind = TTarget::TKind::Unreadable;
        return u;
    };
    TTarget target;
    size_t p = b;
    // Reads what one item of a SET assigns to, and where its value begins; the value itself is
    // read by ItemValue.
    if (p >= e)
        return Unreadable();
    // NAMES x [COLLATE y], CHARSET x, CHARACTER SET x
    if (t[p].IsWord("NAMES") || t[p].IsWord("CHARSET") || (t[p].IsWord("CHARACTER") && p + 1 < e && t[p + 1].IsWord("SET"))) {
        target.kind = TTarget::TKind::Charset;
        target.names = true;
        target.valueBegin = t[p].IsWord("CHARACTER") ? p + 2 : p + 1;
        // The COLLATE flag is read only for NAMES; ItemValue then treats the item as not sure,
        // because the collation may be refused.
        target.collate = t[p].IsWord("NAMES") && target.valueBegin + 1 < e && t[target.valueBegin + 1].IsWord("COLLATE");
        return target;
    }
    std::string scope;
    if (t[p].IsWord("GLOBAL") || t[p].IsWord("SESSION") || t[p].IsWord("LOCAL")) {
        scope = LowerAscii(t[p].text);
        ++p;
        // "SET SESSION TRANSACTION ..." keeps the default kind with its value at the end, so none
        // of the followed settings changes.
        if (p < e && t[p].IsWord("TRANSACTION")) {
            target.valueBegin = e;
            return target;
        }
    }
    std::string name;
    // A scope keyword cannot be followed by "@@": "SET GLOBAL @@x" falls through to the last
    // branch and is Unreadable.
    if (p + 2 < e && scope.empty() && t[p].IsPunct('@') && t[p + 1].IsPunct('@') && Adjacent(t[p], t[p + 1]) &&
        Adjacent(t[p + 1], t[p + 2])) {
        p += 2;
        if (p + 2 < e && t[p + 1].IsPunct('.')) {
            scope = LowerAscii(t[p].text);
            if (t[p].kind != K::Word || (scope != "global" && scope != "session" && scope != "local"))
                return Unreadable();
            p += 2;
        }
        if (t[p].kind != K::Word || t[p].unsure)
            return Unreadable();
        name = LowerAscii(t[p++].text);
    } else if (p + 1 < e && scope.empty() && t[p].IsPunct('@') && NameToken(t[p + 1]) && Adjacent(t[p], t[p + 1])) {
        if (t[p + 1].unsure)
            return Unreadable();
        target.kind = TTarget::TKind::UserVariable;
        target.name = LowerAscii(t[p + 1].text);
        p += 2;
    } else if (p < e && !t[p].unsure && (t[p].kind == K::Word || t[p].kind == K::Quoted)) {
        name = LowerAscii(t[p++].text);
        // A structured variable (a key cache's) or a field of a routine's ROW variable.
        if (p + 1 < e && t[p].IsPunct('.') && (t[p + 1].kind == K::Word || t[p + 1].kind == K::Quoted)) {
            target.kind = TTarget::TKind::Other;
            p += 2;
        }
    } else {
        return Unreadable();
    }
    // ":=" counts only when its two tokens touch; an item without "=" or ":=" is Unreadable.
    if (p < e && t[p].IsPunct('='))
        target.valueBegin = p + 1;
    else if (p + 1 < e && t[p].IsPunct(':') && t[p + 1].IsPunct('=') && Adjacent(t[p], t[p + 1]))
        target.valueBegin = p + 2;
    else
        return Unreadable();
    // A global sql_mode is followed on its own; character_set_client is followed only at session
    // scope.
    if (target.kind == TTarget::TKind::None) {
        if (name == "sql_mode")
            target.kind = scope == "global" ? TTarget::TKind::GlobalSqlMode : TTarget::TKind::SqlMode;
        else if (name == "character_set_client" && scope != "global")
            target.kind = TTarget::TKind::Charset;
        else
            target.kind = TTarget::TKind::Other;
    }
    return target;
}

TScriptSessionState::TValue TScriptSessionState::ItemValue(const std::vector<TSqlToken>& t, const TTarget& target,
                                                           size_t e, bool& sure) const
{
    using K = TSqlToken::TKind;
    using Kind = TTarget::TKind;
    // "sure" means the server would surely accept this item, which ApplySet needs before it
    // assigns plainly.
    sure = false;
    const size_t b = target.valueBegin;
    if (target.kind == Kind::UserVariable) {
        TValue v = EvaluateRange(t, b, e);
        // A user variable is sure when its value was computed, or when reading it cannot fail even
        // though its value is unknown.
        sure = v.Sure() || PlainRead(t, b, e);
        return v;
    }
    // Any other system variable is unknown and not sure. For example, in "SET foreign_key_checks =
    // 0, sql_mode = 'ANSI'" the first item makes the statement unsure, so the new sql_mode is
    // merged with the old one.
    if (target.kind != Kind::SqlMode && target.kind != Kind::GlobalSqlMode && target.kind != Kind::Charset)
        return {};
    // A name stands for itself as the value of a system variable.
    TValue v;
    // DEFAULT sets the session sql_mode to the global one, while for the global mode or the
    // character set the outcome is left unknown.
    if (e == b + 1 && !t[b].unsure && t[b].IsWord("DEFAULT")) {
        if (target.kind != Kind::SqlMode)
            return {};
        v = globalSqlMode_;
    } else if (e == b + 1 && !t[b].unsure && !ValueWord(t[b]) &&
               ((t[b].kind == K::Word && !std::isdigit(static_cast<unsigned char>(t[b].text[0]))) ||
                t[b].kind == K::Quoted || (target.names && t[b].kind == K::String))) {
        v.value = {true, false, t[b].text};
    } else if (target.names) {
        // NAMES 'x' COLLATE y: the collation may be refused.
        if (!target.collate || e != b + 3 || t[b].unsure || t[b].kind == K::Quoted ||
            !(t[b].kind == K::Word || t[b].kind == K::String))
            return {};
        v.value = {true, false, t[b].text};
    } else {
        v = EvaluateRange(t, b, e);
    }
    if (target.kind != Kind::Charset)
        return ModeOfValue(v, sure);
    // A value that is already a character set, such as one saved from @@character_set_client,
    // keeps its set.
    if (v.origin == TValue::TOrigin::Charset) {
        sure = !target.collate;
        return v;
    }
    TValue cs;
    // NULL or unknown yields a default value, which is unknown and not sure.
    if (!v.value.known || v.value.null)
        return cs;
    cs.origin = TValue::TOrigin::Charset;
    cs.charset = ScriptCharsetOfName(v.value.text);
    // A set name this reading does not know is unknown and not sure.
    if (cs.charset == TScriptCharset::Unknown)
        return {};
    sure = !target.collate;
    return cs;
}

TScriptSessionState::TValue TScriptSessionState::Current(const TTarget& target) const
{
    switch (target.kind) {
    case TTarget::TKind::UserVariable: return UserVariable(target.name);
    case TTarget::TKind::SqlMode: return sqlMode_;
    case TTarget::TKind::GlobalSqlMode: return globalSqlMode_;
    case TTarget::TKind::Charset: return serverCharset_;
    default: return {};
    }
}

void TScriptSessionState::Assign(const TTarget& target, const TValue& v)
{
    switch (target.kind) {
    case TTarget::TKind::UserVariable: SetUserVariable(target.name, v); break;
    case TTarget::TKind::SqlMode: SetSqlMode(v); break;
    case TTarget::TKind::GlobalSqlMode: globalSqlMode_ = v; break;
    case TTarget::TKind::Charset: SetServerCharset(v); break;
    default: break;
    }
}

bool TScriptSessionState::ApplySet(const std::vector<TSqlToken>& t)
{
    // Only the SET keyword, or nothing: there is nothing to apply.
    if (t.size() < 2)
        return true;
    // Statements that change none of what is followed here.
    // SET STATEMENT ... FOR: its settings end with its statement, which is read on its own.
    for (const char* w : {"PASSWORD", "ROLE", "DEFAULT", "TRANSACTION", "STATEMENT"})
        if (t[1].IsWord(w))
            return true;
    if (t.back().IsPunct(',')) {
        // An item list ending in a comma cannot be read to its end, so everything followed is
        // forgotten.
        Forget();
        return true;
    }
    struct TItem {
        TTarget target;
        size_t end;
        TValue value;
    };
    std::vector<TItem> items;
    bool sure = true;
    bool named = true;
    // Items separated by commas at depth 0; all values are computed before any is set.
    for (size_t i = 1; i < t.size();) {
        const size_t end = ItemEnd(t, i);
        // Values are computed before anything is assigned, so in "SET @a = 'x', @b = @a" @b takes
        // the value @a held before the statement.
        TItem item{ReadTarget(t, i, end), end, {}};
        if (item.target.kind == TTarget::TKind::Unreadable) {
            // Whatever it sets, nothing followed may depend on it from now on.
            Forget();
            return true;
        }
        bool itemSure = false;
        item.value = ItemValue(t, item.target, end, itemSure);
        sure = sure && itemSure;
        // Becomes false when a NAMES or CHARSET item has no value; that is the only thing the
        // return value reports.
        named = named && !(item.target.names && item.target.valueBegin >= end);
        items.push_back(std::move(item));
        i = end + 1;
    }
    // Refused by the server, the statement leaves everything as it was.
    std::vector<TValue> old;
    // When any item could be refused, the whole SET may change nothing, so each target's old value
    // is kept for the merge below.
    if (!sure)
        for (const TItem& item : items)
            old.push_back(Current(item.target));
    for (const TItem& item : items)
        Assign(item.target, item.value);
    // With duplicate targets each one merges against the value from before the statement, so the
    // last assignment wins only where it agrees with that old value.
    for (size_t k = 0; k < old.size(); ++k)
        Assign(items[k].target, Either(old[k], Current(items[k].target)));
    // Assignments nested in the values run whether or not the items themselves are sure.
    for (const TItem& item : items)
        ForgetNestedAssignments(t, item.target.valueBegin, item.end);
    return named;
}

void TScriptSessionState::ApplySelectInto(const std::vector<TSqlToken>& t, bool runs)
{
    // SELECT items INTO @v, ... [FROM DUAL] or SELECT items [FROM DUAL] INTO @v, ...
    size_t into = 0;
    // Only the first INTO outside parentheses counts; index 0 is the SELECT keyword, so 0 means no
    // INTO was found.
    for (size_t k = 1, depth = 0; k < t.size(); ++k) {
        if (t[k].IsPunct('('))
            ++depth;
        else if (t[k].IsPunct(')') && depth > 0)
            --depth;
        else if (depth == 0 && t[k].IsWord("INTO") && into == 0)
            into = k;
    }
    auto fromDual = [&](size_t k) { return k + 1 < t.size() && t[k].IsWord("FROM") && t[k + 1].IsWord("DUAL"); };
    size_t itemsEnd = into;
    // "SELECT x FROM DUAL INTO @v": the items end before FROM.
    if (into >= 3 && fromDual(into - 2))
        itemsEnd = into - 2;
    // The variables, up to the end or to FROM DUAL after them.
    std::vector<std::string> names;
    size_t end = 0;
    // The variables must be a comma list of adjacent "@name" forms, each name sure; anything else
    // empties the list.
    for (size_t k = into + 1; into > 0;) {
        if (!(k + 1 < t.size() && t[k].IsPunct('@') && NameToken(t[k + 1]) && Adjacent(t[k], t[k + 1]) &&
              !t[k + 1].unsure)) {
            names.clear();
            break;
        }
        names.push_back(LowerAscii(t[k + 1].text));
        k += 2;
        if (k < t.size() && t[k].IsPunct(',')) {
            ++k;
            continue;
        }
        end = k;
        break;
    }
    // "SELECT x INTO @v FROM DUAL" is taken only when FROM DUAL did not already come before INTO.
    if (!names.empty() && itemsEnd == into && fromDual(end))
        end += 2;
    // The items, each a value with an alias or none.
    std::vector<TValue> values;
    // Each item is one expression with an optional alias ("AS m" or just "m"); an item with tokens
    // over or any unsure token still counts, but its value is unknown.
    for (size_t b = 1; !names.empty() && end == t.size() && b < itemsEnd;) {
        const size_t e = std::min(ItemEnd(t, b), itemsEnd);
        size_t i = b;
        TValue v = EvaluateOne(t, i, e);
        if (i < e && t[i].IsWord("AS"))
            ++i;
        if (i < e && NameToken(t[i]))
            ++i;
        values.push_back(i == e && !std::any_of(t.begin() + static_cast<std::ptrdiff_t>(b),
                                                t.begin() + static_cast<std::ptrdiff_t>(e),
                                                [](const TSqlToken& x) { return x.unsure; })
                             ? v
                             : TValue{});
        b = e + 1;
    }
    // Without INTO, with any token left over, or with more or fewer items than variables, the
    // statement may assign anything, so every user variable is forgotten. For example "SELECT 'a',
    // 'b' INTO @x, @y" sets both variables, while "SELECT 'a' INTO @x, @y" forgets all of them.
    if (names.empty() || end != t.size() || values.size() != names.size()) {
        ForgetUserVariables();
        return;
    }
    ForgetNestedAssignments(t, 1, itemsEnd);
    for (size_t n = 0; n < names.size(); ++n) {
        // When the statement may not run, each variable keeps its possible texts instead of taking
        // the new value.
        if (runs)
            SetUserVariable(names[n], values[n]);
        else
            MaySet(names[n], values[n]);
    }
}

void TScriptSessionState::MaySet(const std::string& name, const TValue& v)
{
    // Unknown from now on, it holds what it held or what it is given.
    std::vector<std::string> may = std::move(possible_[name]);
    for (const TValue& x : {UserVariable(name), v})
        if (x.value.known && !x.value.null)
            may.push_back(x.value.text);
    // SetUserVariable erases the entry in possible_, so the collected list is stored again after
    // it.
    SetUserVariable(name, {});
    possible_[name] = std::move(may);
}

void TScriptSessionState::ApplyMaybeSet(const std::vector<TSqlToken>& t)
{
    // For a SET that may or may not run; the same keywords as in ApplySet are skipped.
    if (t.size() < 2)
        return;
    for (const char* w : {"PASSWORD", "ROLE", "DEFAULT", "TRANSACTION", "STATEMENT"})
        if (t[1].IsWord(w))
            return;
    for (size_t i = 1; i < t.size();) {
        const size_t end = ItemEnd(t, i);
        const TTarget target = ReadTarget(t, i, end);
        if (target.kind == TTarget::TKind::Unreadable) {
            Forget();
            return;
        }
        if (target.kind == TTarget::TKind::UserVariable) {
            bool sure = false;
            MaySet(target.name, ItemValue(t, target, end, sure));
        } else {
            Assign(target, {});
        }
        // Nested assignments are forgotten as in ApplySet, since they may run.
        ForgetNestedAssignments(t, target.valueBegin, end);
        i = end + 1;
    }
}
