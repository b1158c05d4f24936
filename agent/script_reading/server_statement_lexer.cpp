/*
 * Splits a stream of query bytes into tokens the way the server's lexer would, and pushes each
 * token, each ';' and each ':=' to the sink as soon as it is known. Feed walks the bytes through a
 * state machine held in st_. Fast runs (CodeRun, StringRun, BlockRun and a newline search) consume
 * bytes that change little beyond the current token, double-byte characters go to WideChar, and
 * every other byte goes through Step, which dispatches to CodeChar, DualChar and the comment and
 * version states. The session state is read on the fly for the character set, sql_mode flags and
 * server version, so later bytes follow settings an earlier statement changed. Between Feed calls
 * only the current token, a few held bytes and flags persist; EndQuery settles held states and
 * Reset clears them.
 */
#include "server_statement_lexer.h"

#include "byte_search.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Cap on the bytes of text kept in one token; AddText drops the rest and marks the token unsure.
constexpr size_t kTokenText = 8192;

// Any byte from 0x80 up counts as part of a word, so a non-ASCII character continues a word rather
// than stopping it.
bool IsWordByte(unsigned char c)
{
    return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80;
}

// Tells whether c opens a two-byte character in cs by asking ScriptCharLength about c followed by
// a fixed trail byte; bytes below 0x80 are never lead bytes.
bool IsLeadByte(TScriptCharset cs, unsigned char c)
{
    const unsigned char probe[2] = {c, 0x40};
    return c >= 0x80 && ScriptCharLength(cs, probe, 2) == 2;
}

using TByteTable = std::array<bool, 256>;

// Bytes that end a run of code: whatever begins a string, a comment or a token of its own.
// While skipping, a word, a number, a blank, a comma or a parenthesis is nothing.
TByteTable CodeStops(bool skipping, bool wide, TScriptCharset cs)
{
    TByteTable t{};
    for (int c = 0; c < 256; ++c) {
        const auto b = static_cast<unsigned char>(c);
        // The c != 0 test is needed because strchr also matches the string's terminating NUL,
        // which would otherwise make byte 0 a stop.
        if (skipping)
            t[b] = std::strchr("'\"`#-/*;:=", c) != nullptr && c != 0;
        else
            t[b] = !IsWordByte(b) && !(c == ' ' || c == '\t' || c == '\n' || c == '\r');
        // In a double-byte charset every lead byte is a stop as well, so the caller can pair it
        // with its trail byte before that trail byte is read as a quote, backslash or other ASCII
        // byte.
        if (wide && IsLeadByte(cs, b))
            t[b] = true;
    }
    return t;
}

// Stops inside a string: its closing quote, a backslash when escapes apply, and in a double-byte
// charset every lead byte; all other bytes are plain text of the token.
TByteTable StringStops(char quote, bool escapes, bool wide, TScriptCharset cs)
{
    TByteTable t{};
    t[static_cast<unsigned char>(quote)] = true;
    if (escapes)
        t['\\'] = true;
    if (wide)
        for (int c = 0x80; c < 256; ++c)
            t[static_cast<size_t>(c)] = IsLeadByte(cs, static_cast<unsigned char>(c));
    return t;
}

// The character a backslash escape stands for in a string's value.
void AppendEscaped(std::string& text, unsigned char c)
{
    switch (c) {
    case '0': text += '\0'; break;
    case 'b': text += '\b'; break;
    case 'n': text += '\n'; break;
    case 'r': text += '\r'; break;
    case 't': text += '\t'; break;
    case 'Z': text += '\x1a'; break;
    // The backslash is kept before % and _, so a backslash and a percent sign yield both bytes;
    // any unlisted byte stands for itself, e.g. backslash and q give q.
    case '%': case '_': text += '\\'; text += static_cast<char>(c); break;
    default: text += static_cast<char>(c); break;
    }
}

}  // namespace

TServerStatementLexer::TServerStatementLexer(const TScriptSessionState& state, IServerTokenSink& sink)
    : state_(state), sink_(sink)
{
}

// Only the first offset is kept and later calls do nothing, so Ambiguity() names the earliest
// point; Reset does not clear it.
void TServerStatementLexer::Ambiguous(int64_t at)
{
    if (ambiguity_ < 0)
        ambiguity_ = at;
}

// True for the charsets read by byte pairs; any other charset, Unknown included, is read byte by
// byte.
bool TServerStatementLexer::Wide() const
{
    const TScriptCharset cs = state_.ServerCharset();
    return cs == TScriptCharset::Sjis || cs == TScriptCharset::Big5 || cs == TScriptCharset::Gbk;
}

// Offsets given to the sink are offset plus the index in this piece, so offset must be the piece's
// position in the whole query for tokens split across pieces to get consistent begins and ends.
void TServerStatementLexer::Feed(const unsigned char* p, size_t n, int64_t offset)
{
    size_t i = 0;
    while (i < n) {
        // A statement that ends here may set the character set the rest is read in.
        const TScriptCharset cs = state_.ServerCharset();
        const bool wide = Wide();
        const bool unknown = cs == TScriptCharset::Unknown;
        const bool reading = st_ == TState::Code || st_ == TState::Str || st_ == TState::Ident || st_ == TState::StrDual;
        // A lead byte held from the previous piece is paired with this piece's first byte. If they
        // form one character it is handled whole, with the trail's offset; otherwise the lead is
        // stepped alone at its own offset and i is not advanced, so p[i] is read on the next pass.
        if (pendingLead_ >= 0) {
            const unsigned char lead = static_cast<unsigned char>(pendingLead_);
            const unsigned char pair[2] = {lead, p[i]};
            pendingLead_ = -1;
            prev_ = p[i];
            if (ScriptCharLength(cs, pair, 2) == 2) {
                WideChar(lead, p[i], offset + static_cast<int64_t>(i));
                ++i;
                continue;
            }
            Step(lead, pendingAt_);
            continue;
        }
        // Runs of bytes that change nothing but the current token.
        if (!unknown) {
            // Fast runs are used only when the charset is known; with an unknown one each byte
            // goes singly, so the prev_ check below sees every pair.
            const size_t before = i;
            if (st_ == TState::Code)
                i = CodeRun(p, i, n, offset);
            else if (st_ == TState::Str || st_ == TState::Ident)
                i = StringRun(p, i, n, offset);
            else if (st_ == TState::Block)
                i = BlockRun(p, i, n);
            else if (st_ == TState::LineComment) {
                const void* nl = std::memchr(p + i, '\n', n - i);
                i = nl ? static_cast<size_t>(static_cast<const unsigned char*>(nl) - p) : n;
            }
            // A run that reaches the piece's end leaves the state for the next Feed; no byte is
            // left over to step.
            if (i >= n)
                break;
            // prev_ must be the byte right before c even when a run passed over it.
            if (i != before)
                prev_ = p[i - 1];
        }
        const unsigned char c = p[i];
        const int64_t at = offset + static_cast<int64_t>(i);
        // With an unknown charset, a backslash or backquote after a byte of 0x81 or more could be
        // the second half of a double-byte character, so the reading from here on is ambiguous;
        // only the code, string and quoted-name states test this.
        if (unknown && reading && prev_ >= 0x81 && (c == '\\' || c == '`'))
            Ambiguous(at);
        prev_ = c;
        // A lead byte that is the piece's last is held in pendingLead_ until the next piece or
        // EndQuery. A pair that is one character goes to WideChar with the trail byte's offset: a
        // lead at 40 and trail at 41 give at = 41 and a token end of 42. A lead whose pair is no
        // character falls through to Step alone.
        if (wide && reading && IsLeadByte(cs, c)) {
            if (i + 1 >= n) {
                pendingLead_ = c;
                pendingAt_ = at;
                ++i;
                continue;
            }
            const unsigned char pair[2] = {c, p[i + 1]};
            if (ScriptCharLength(cs, pair, 2) == 2) {
                prev_ = p[i + 1];
                WideChar(c, p[i + 1], at + 1);
                i += 2;
                continue;
            }
        }
        Step(c, at);
        ++i;
    }
}

// Consumes code bytes up to the first one that needs Step and returns its index, or n. While
// skipping, no tokens are made: bytes are passed over until a quote, comment starter, ';', ':' or
// '=', and a quote opens its string right here. Otherwise blanks finish the current token and word
// bytes are appended to it.
size_t TServerStatementLexer::CodeRun(const unsigned char* p, size_t i, size_t n, int64_t offset)
{
    const bool wide = Wide();
    const TScriptCharset cs = state_.ServerCharset();
    if (skipping_) {
        // The table for single-byte reading never changes and is built once; a double-byte charset
        // needs its table built on each call.
        static const TByteTable kSkip = CodeStops(true, false, TScriptCharset::Plain);
        const TByteTable* table = &kSkip;
        TByteTable wideTable;
        if (wide) {
            wideTable = CodeStops(true, true, cs);
            table = &wideTable;
        }
        const size_t b = i;
        while (i < n && !(*table)[p[i]])
            ++i;
        // Skipped bytes between a ':' and an '=' keep them from forming ':='.
        if (i > b)
            colon_ = false;
        // Opening the string here returns past the quote, so the next pass of Feed continues in
        // the string's state.
        if (i < n && (p[i] == '\'' || p[i] == '"' || p[i] == '`')) {
            colon_ = false;
            StartString(static_cast<char>(p[i]), offset + static_cast<int64_t>(i));
            return i + 1;
        }
        return i;
    }
    // Outside skipping the run stops at every byte that is neither a word byte nor space, tab,
    // newline or carriage return, and in a double-byte charset at each lead byte, so Feed can pair
    // it.
    static const TByteTable kCode = CodeStops(false, false, TScriptCharset::Plain);
    while (i < n) {
        const unsigned char c = p[i];
        if (wide && IsLeadByte(cs, c))
            return i;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            FinishToken();
            ++i;
            continue;
        }
        if (kCode[c])
            return i;
        // A word or a number.
        const size_t b = i;
        while (i < n && IsWordByte(p[i]) && !(wide && IsLeadByte(cs, p[i])))
            ++i;
        // A word split across Feed pieces, or interrupted by a double-byte character, continues
        // the same token instead of starting a new one.
        if (!inToken_ || token_.kind != TSqlToken::TKind::Word)
            StartToken(TSqlToken::TKind::Word, offset + static_cast<int64_t>(b));
        AddText(p + b, i - b, offset + static_cast<int64_t>(i));
        colon_ = false;
    }
    return i;
}

// Consumes string or quoted-name bytes and returns the index of the next byte Feed must step, n,
// or the index past the closing quote after switching back to Code. Only Str and Ident come here;
// StrDual strings are stepped byte by byte.
size_t TServerStatementLexer::StringRun(const unsigned char* p, size_t i, size_t n, int64_t offset)
{
    // Most of a dump is the inside of strings: find the next byte that matters, and take
    // escapes and doubled quotes in passing.
    const bool wide = Wide();
    const bool escapes = st_ == TState::Str && escapes_;
    const unsigned char q = static_cast<unsigned char>(quote_);
    // In a double-byte charset the run only appends plain bytes up to the next stop; quotes,
    // backslashes and lead bytes are left to Feed, which pairs lead bytes first.
    if (wide) {
        const TByteTable table = StringStops(quote_, escapes, true, state_.ServerCharset());
        const size_t b = i;
        while (i < n && !table[p[i]])
            ++i;
        if (i > b)
            AddText(p + b, i - b, offset + static_cast<int64_t>(i));
        return i;
    }
    for (;;) {
        const size_t b = i;
        if (escapes) {
            i += FindEitherByte(p + i, n - i, q, '\\');
        } else {
            const void* e = std::memchr(p + i, q, n - i);
            i = e ? static_cast<size_t>(static_cast<const unsigned char*>(e) - p) : n;
        }
        if (i > b)
            AddText(p + b, i - b, offset + static_cast<int64_t>(i));
        if (i + 1 >= n)
            return i;  // the byte that matters is the piece's last: read it alone
        // A backslash and the byte after it become the escape's value; while skipping, no token is
        // open and the pair is only passed over.
        if (p[i] == '\\') {
            if (inToken_) {
                std::string value;
                AppendEscaped(value, p[i + 1]);
                AddText(reinterpret_cast<const unsigned char*>(value.data()), value.size(), offset + static_cast<int64_t>(i) + 2);
            }
            i += 2;
            continue;
        }
        // Two quotes in a row stand for one quote in the text, so 'it''s' gives it's.
        if (p[i + 1] == q) {  // a doubled quote
            AddText(p + i, 1, offset + static_cast<int64_t>(i) + 2);
            i += 2;
            continue;
        }
        // The string ends.
        if (inToken_)
            token_.end = offset + static_cast<int64_t>(i) + 1;
        // The token's end was set just past the closing quote, e.g. a quote at 19 gives end 20,
        // and the token is sent before code resumes.
        FinishToken();
        st_ = TState::Code;
        return i + 1;
    }
}

// Skips comment bytes up to the next '*' or '/', the only bytes the comment states react to; it
// never changes state itself.
size_t TServerStatementLexer::BlockRun(const unsigned char* p, size_t i, size_t n)
{
    while (i < n && p[i] != '*' && p[i] != '/')
        ++i;
    return i;
}

void TServerStatementLexer::WideChar(unsigned char lead, unsigned char second, int64_t at)
{
    // One character: part of a word in code, of the text in a string or quoted name.
    if (st_ == TState::StrDual) {
        // When either reading is right after a backslash or a quote, where the character falls
        // depends on the reading, so the ambiguity is recorded at its lead byte and the character
        // is not added.
        if (dual_.escQuote || dual_.litQuote || dual_.escape) {
            Ambiguous(at - 1);
            return;
        }
    } else if (st_ == TState::Code) {
        // While skipping, a character in code is passed over like any word byte.
        if (skipping_)
            return;
        if (!inToken_ || token_.kind != TSqlToken::TKind::Word)
            StartToken(TSqlToken::TKind::Word, at - 1);
        colon_ = false;
    }
    const unsigned char pair[2] = {lead, second};
    AddText(pair, 2, at + 1);
}

// Finishes any open token first, so the previous one reaches the sink before the new one begins;
// while skipping nothing is opened and AddText then ignores text.
void TServerStatementLexer::StartToken(TSqlToken::TKind kind, int64_t at, char quote)
{
    FinishToken();
    if (skipping_)
        return;
    token_.kind = kind;
    token_.text.clear();
    token_.begin = at;
    token_.end = at + 1;
    token_.quote = quote;
    token_.unsure = false;
    inToken_ = true;
}

void TServerStatementLexer::AddText(const unsigned char* p, size_t n, int64_t end)
{
    if (!inToken_)
        return;
    // Only the room left under kTokenText is appended: with 8190 bytes kept and 5 offered, 2 are
    // added and the token is marked unsure, while end still moves to the given offset.
    const size_t room = kTokenText > token_.text.size() ? kTokenText - token_.text.size() : 0;
    token_.text.append(reinterpret_cast<const char*>(p), n < room ? n : room);
    if (n > room)
        token_.unsure = true;
    token_.end = end;
}

// inToken_ is cleared before the sink is called, so a second call sends nothing.
void TServerStatementLexer::FinishToken()
{
    if (!inToken_)
        return;
    inToken_ = false;
    sink_.Token(token_);
}

// When colon_ is still set from a ':' and this byte is '=', the sink hears of an assignment at the
// ':' offset, even while skipping; every punctuation byte is a one-byte token only when not
// skipping.
void TServerStatementLexer::Punct(char c, int64_t at)
{
    FinishToken();
    if (colon_ && c == '=')
        sink_.Assignment(colonAt_);
    colon_ = c == ':';
    colonAt_ = at;
    if (skipping_)
        return;
    TSqlToken t;
    t.kind = TSqlToken::TKind::Punct;
    t.text = std::string(1, c);
    t.begin = at;
    t.end = at + 1;
    sink_.Token(t);
}

// Chooses how the string is read from the session flags. A single quote with NO_BACKSLASH_ESCAPES
// unknown can be read both ways and goes to StrDual; with the flag No it is Str with escapes, with
// Yes Str without. A backquote is always Ident, a double quote under ANSI_QUOTES Yes is Ident, and
// with ANSI_QUOTES unknown it is a String token marked unsure.
void TServerStatementLexer::StartString(char quote, int64_t at)
{
    const TTri nbe = state_.NoBackslashEscapes();
    const TTri ansi = state_.AnsiQuotes();
    TSqlToken::TKind kind = TSqlToken::TKind::String;
    if (quote == '`' || (quote == '"' && ansi == TTri::Yes))
        kind = TSqlToken::TKind::Quoted;
    StartToken(kind, at, quote);
    if (quote == '"' && ansi == TTri::Unknown)
        token_.unsure = true;  // a string or a quoted name
    quote_ = quote;
    const bool canEscape = quote != '`' && nbe != TTri::Yes && !(quote == '"' && ansi == TTri::Yes);
    const bool canBeLiteral = quote == '`' || nbe != TTri::No || (quote == '"' && ansi != TTri::No);
    if (canEscape && canBeLiteral) {
        dual_ = TDual();
        st_ = TState::StrDual;
        heldAt_ = at;
    } else if (kind == TSqlToken::TKind::Quoted) {
        st_ = TState::Ident;
    } else {
        escapes_ = canEscape;
        st_ = TState::Str;
    }
}

void TServerStatementLexer::CodeChar(unsigned char c, int64_t at)
{
    if (IsWordByte(c)) {
        if (!skipping_ && (!inToken_ || token_.kind != TSqlToken::TKind::Word))
            StartToken(TSqlToken::TKind::Word, at);
        AddText(&c, 1, at + 1);
        colon_ = false;
        return;
    }
    FinishToken();
    switch (c) {
    // Form feed and vertical tab reach here because the code run does not treat them as blanks;
    // here they only end the token.
    case ' ': case '\t': case '\n': case '\r': case '\f': case '\v':
        return;
    case '\'': case '"': case '`':
        colon_ = false;
        StartString(static_cast<char>(c), at);
        return;
    case '#':
        st_ = TState::LineComment;
        return;
    case '-':
        heldAt_ = at;
        st_ = TState::Dash1;
        return;
    case '/':
        heldAt_ = at;
        st_ = TState::Slash;
        return;
    case '*':
        if (inExec_) {
            heldAt_ = at;
            st_ = TState::ExecStar;
            return;
        }
        break;
    // A ';' in code ends the statement for the sink and also ends skipping, which lasts one
    // statement.
    case ';':
        colon_ = false;
        skipping_ = false;
        sink_.Semicolon(at);
        return;
    default:
        break;
    }
    Punct(static_cast<char>(c), at);
}

void TServerStatementLexer::BackToCode(char held, unsigned char c, int64_t at)
{
    // The character held back began nothing after all.
    st_ = TState::Code;
    // The held byte is emitted at its own offset before c, so tokens stay in order.
    Punct(held, heldAt_);
    CodeChar(c, at);
}

void TServerStatementLexer::VersionDecided(int64_t at)
{
    const TScriptSessionStart& s = state_.Start();
    if (digits_.size() < 5) {
        // Not a version: the server runs it, digits and all.
        if (inExec_)
            Ambiguous(heldAt_);
        inExec_ = true;
        st_ = TState::Code;
        const std::string digits = digits_;
        digits_.clear();
        int64_t d = at - static_cast<int64_t>(digits.size());
        for (char c : digits)
            CodeChar(static_cast<unsigned char>(c), d++);
        return;
    }
    const unsigned long version = std::strtoul(digits_.c_str(), nullptr, 10);
    digits_.clear();
    if (s.version == 0)
        Ambiguous(heldAt_);
    bool runs = version <= s.version;
    // MariaDB skips MySQL's own version range unless the comment is MariaDB's "/*M!".
    if (s.mariadb && !mariaComment_ && version >= 50700 && version <= 99999)
        runs = false;
    if (runs) {
        if (inExec_)
            Ambiguous(heldAt_);
        inExec_ = true;
        st_ = TState::Code;
    } else {
        st_ = TState::Block;
        skippingComment_ = true;
        depth_ = 0;
    }
}

// The string or quoted name ended before c, which is code.
void TServerStatementLexer::EndString(unsigned char c, int64_t at)
{
    // c is the first byte after the closing quote, so the token ends at c's offset.
    if (inToken_)
        token_.end = at;
    FinishToken();
    st_ = TState::Code;
    CodeChar(c, at);
}

// Advances both readings of a StrDual string by one byte. The escaping reading skips the byte
// after a backslash and takes a doubled quote as text; the literal reading reacts to quotes only.
// In either reading, a quote followed by anything but a quote ends the string. Text is kept as the
// bytes stand, backslashes included.
void TServerStatementLexer::DualChar(unsigned char c, int64_t at)
{
    const unsigned char q = static_cast<unsigned char>(quote_);
    bool escEnd = false;
    bool litEnd = false;
    if (dual_.escape)
        dual_.escape = false;
    else if (dual_.escQuote)
        c == q ? (void)(dual_.escQuote = false) : (void)(escEnd = true);
    else if (c == '\\')
        dual_.escape = true;
    else if (c == q)
        dual_.escQuote = true;
    if (dual_.litQuote)
        c == q ? (void)(dual_.litQuote = false) : (void)(litEnd = true);
    else if (c == q)
        dual_.litQuote = true;
    if (c == '\\')
        dual_.sawBackslash = true;
    // Example with NO_BACKSLASH_ESCAPES unknown: in 'a\'b' the literal reading closes at the quote
    // after the backslash and ends on b, while the escaping reading goes on, so the ambiguity
    // falls on that quote and the token ends there, marked unsure.
    if (escEnd || litEnd) {
        // With and without escapes the string ends apart: what follows is read apart too.
        if (escEnd != litEnd)
            Ambiguous(at - 1);
        if (dual_.sawBackslash)
            token_.unsure = true;
        EndString(c, at);
        return;
    }
    // A quote that a reading holds as possibly doubled is not added yet; the second quote of a
    // pair is, so two quotes add one.
    if (!(c == q && (dual_.escQuote || dual_.litQuote)))
        AddText(&c, 1, at + 1);
}

// Applies one byte to the state machine. Several cases change state and then step c again, so a
// byte that settles a held state is read in the state it leads to.
void TServerStatementLexer::Step(unsigned char c, int64_t at)
{
    switch (st_) {
    case TState::Code:
        CodeChar(c, at);
        return;
    case TState::StrDual:
        DualChar(c, at);
        return;
    case TState::Str:
        if (c == '\\' && escapes_)
            st_ = TState::StrEscape;
        else if (c == static_cast<unsigned char>(quote_))
            st_ = TState::StrQuote;
        else
            AddText(&c, 1, at + 1);
        return;
    case TState::StrEscape: {
        st_ = TState::Str;
        if (!inToken_)
            return;
        std::string value;
        AppendEscaped(value, c);
        AddText(reinterpret_cast<const unsigned char*>(value.data()), value.size(), at + 1);
        return;
    }
    case TState::StrQuote:
    case TState::IdentQuote:
        // A quote right after a candidate closing quote is a doubled quote, kept once while the
        // string goes on; anything else means the string ended at the earlier quote.
        if (c == static_cast<unsigned char>(quote_)) {
            AddText(&c, 1, at + 1);
            st_ = st_ == TState::StrQuote ? TState::Str : TState::Ident;
            return;
        }
        EndString(c, at);
        return;
    case TState::Ident:
        if (c == static_cast<unsigned char>(quote_))
            st_ = TState::IdentQuote;
        else
            AddText(&c, 1, at + 1);
        return;
    case TState::LineComment:
        if (c == '\n')
            st_ = TState::Code;
        return;
    case TState::Dash1:
        if (c == '-') {
            st_ = TState::Dash2;
            return;
        }
        BackToCode('-', c, at);
        return;
    case TState::Dash2:
        // '--' starts a comment only when a space or control byte follows; a newline right after
        // it both starts and ends the comment.
        if (c <= 0x20 || c == 0x7F) {
            st_ = c == '\n' ? TState::Code : TState::LineComment;
            return;
        }
        // A byte that some character sets take for a blank: "--" may start a comment.
        if (c >= 0x80)
            Ambiguous(at);
        // Not a comment: the first '-' is emitted here and heldAt_ moves on to the second, which
        // BackToCode emits before reading c as code.
        Punct('-', heldAt_++);
        BackToCode('-', c, at);
        return;
    case TState::Slash:
        if (c == '*') {
            st_ = TState::SlashStar;
            return;
        }
        BackToCode('/', c, at);
        return;
    case TState::SlashStar:
        if (c == '!') {
            mariaComment_ = false;
            st_ = TState::Version;
            return;
        }
        if (c == 'M') {
            st_ = TState::SlashStarM;
            return;
        }
        st_ = TState::Block;
        skippingComment_ = false;
        depth_ = 0;
        Step(c, at);
        return;
    case TState::SlashStarM:
        if (c == '!' && state_.Start().mariadb) {
            mariaComment_ = true;
            st_ = TState::Version;
            return;
        }
        st_ = TState::Block;
        skippingComment_ = false;
        depth_ = 0;
        Step(c, at);
        return;
    case TState::Version:
        // Up to five digits are taken, or six on MariaDB; the first byte past them triggers the
        // decision and is then stepped in the state it chose.
        if (std::isdigit(c) && digits_.size() < (state_.Start().mariadb ? 6u : 5u)) {
            digits_ += static_cast<char>(c);
            return;
        }
        VersionDecided(at);
        Step(c, at);
        return;
    case TState::Block:
        if (c == '*')
            st_ = TState::BlockStar;
        else if (c == '/' && skippingComment_ && depth_ == 0)
            st_ = TState::BlockSlash;
        return;
    case TState::BlockStar:
        if (c == '/') {
            if (depth_ > 0) {
                --depth_;
                st_ = TState::Block;
            } else {
                skippingComment_ = false;
                st_ = TState::Code;
            }
        } else if (c != '*') {
            st_ = TState::Block;
        }
        return;
    // After '/' in a skipped section, '*' opens a nested comment; any other byte is stepped again
    // as comment text.
    case TState::BlockSlash:
        st_ = TState::Block;
        if (c == '*')
            ++depth_;
        else
            Step(c, at);
        return;
    case TState::ExecStar:
        if (c == '/') {
            inExec_ = false;
            st_ = TState::Code;
            return;
        }
        BackToCode('*', c, at);
        return;
    default:
        return;
    }
}

// Returns to code outside any section, dropping the open token unsent and any held lead byte; the
// first recorded ambiguity is kept.
void TServerStatementLexer::Reset()
{
    inToken_ = false;
    st_ = TState::Code;
    inExec_ = false;
    skippingComment_ = false;
    skipping_ = false;
    depth_ = 0;
    digits_.clear();
    pendingLead_ = -1;
    prev_ = 0;
    colon_ = false;
}

// Settles what the query's end decides: a held lead byte is stepped alone, held '-', '/' and '*'
// become punctuation, '--' at the end is an empty comment, and a quote at the end closes its
// string. The open token is then sent, whatever state it is in, before Reset.
bool TServerStatementLexer::EndQuery()
{
    if (pendingLead_ >= 0) {
        const int lead = pendingLead_;
        pendingLead_ = -1;
        Step(static_cast<unsigned char>(lead), pendingAt_);
    }
    switch (st_) {
    case TState::Dash1:
        Punct('-', heldAt_);
        st_ = TState::Code;
        break;
    case TState::Dash2:
        st_ = TState::LineComment;
        break;
    case TState::Slash:
        Punct('/', heldAt_);
        st_ = TState::Code;
        break;
    case TState::ExecStar:
        Punct('*', heldAt_);
        st_ = TState::Code;
        break;
    case TState::StrQuote:
    case TState::IdentQuote:
        st_ = TState::Code;
        break;
    case TState::StrDual:
        // A quote at the very end closes the string in both readings.
        if (dual_.escQuote && dual_.litQuote) {
            if (dual_.sawBackslash)
                token_.unsure = true;
            st_ = TState::Code;
        } else if (dual_.escQuote || dual_.litQuote) {
            // Only one reading is right after a quote, so whether the string is closed depends on
            // the unknown mode.
            Ambiguous(token_.end);
        }
        break;
    default:
        break;
    }
    FinishToken();
    const bool neutral = (st_ == TState::Code || st_ == TState::LineComment) && !inExec_;
    Reset();
    return neutral;
}
