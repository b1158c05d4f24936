#include "server_statement_lexer.h"

#include <cctype>
#include <cstdlib>

namespace {

// Tokens past 256 per statement are dropped, and token text past 8192 bytes is cut off. Both mark
// the statement cut.
constexpr size_t kTokensKept = 256;
constexpr size_t kTokenText = 8192;

// Bytes from 0x80 up count as word bytes, so a multi-byte character in a set not paired by Feed
// stays inside one word.
bool IsWordByte(unsigned char c)
{
    return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80;
}

// The byte is paired with a fixed trial second byte. It counts as a lead byte only if the set
// reads the two as one character.
bool IsLeadByte(TScriptCharset cs, unsigned char c)
{
    const unsigned char probe[2] = {c, 0x40};
    return c >= 0x80 && ScriptCharLength(cs, probe, 2) == 2;
}

}  // namespace

// Only the first position is kept, and later calls leave it unchanged.
void TServerStatementLexer::Ambiguous(int64_t at)
{
    if (ambiguity_ < 0)
        ambiguity_ = at;
}

void TServerStatementLexer::Feed(const unsigned char* p, size_t n, int64_t offset)
{
    const TScriptCharset cs = state_.ServerCharset();
    const bool wide = cs == TScriptCharset::Sjis || cs == TScriptCharset::Big5 || cs == TScriptCharset::Gbk;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        const int64_t at = offset + static_cast<int64_t>(i);
        const bool reading = st_ == TState::Code || st_ == TState::Str || st_ == TState::Ident;
        // With the set unknown, a backslash or backtick after a byte of 0x81 or more may be the
        // second half of a double-byte character, so the reading could change the string or name
        // boundaries.
        if (cs == TScriptCharset::Unknown && reading && prev_ >= 0x81 && (c == '\\' || c == '`'))
            Ambiguous(at);
        prev_ = c;
        // A held lead byte joins this byte if the pair is one character. Otherwise the lead is
        // stepped alone at its own position, and this byte goes on below.
        if (wide && pendingLead_ >= 0) {
            const unsigned char lead = static_cast<unsigned char>(pendingLead_);
            const unsigned char pair[2] = {lead, c};
            pendingLead_ = -1;
            if (ScriptCharLength(cs, pair, 2) == 2) {
                WideChar(lead, c, at);
                continue;
            }
            Step(lead, pendingAt_);
        }
        // Lead bytes are held only where text is read, and in comments every byte goes straight to
        // Step.
        if (wide && (st_ == TState::Code || st_ == TState::Str || st_ == TState::Ident) && IsLeadByte(cs, c)) {
            pendingLead_ = c;
            pendingAt_ = at;
            continue;
        }
        Step(c, at);
    }
}

// Because the pair never reaches Step, a second byte equal to a quote or backslash can neither end
// nor escape the string.
void TServerStatementLexer::WideChar(unsigned char lead, unsigned char second, int64_t at)
{
    // One character: part of a word in code, of the text in a string or quoted name.
    if (st_ == TState::Code && (!inWord_ || token_.kind != TSqlToken::TKind::Word))
        StartToken(TSqlToken::TKind::Word, pendingAt_);
    AddToToken(lead, pendingAt_);
    AddToToken(second, at);
}

void TServerStatementLexer::StartToken(TSqlToken::TKind kind, int64_t at, char quote)
{
    FinishToken();
    token_ = TSqlToken();
    token_.kind = kind;
    token_.begin = at;
    // The end is one past the last byte, so a token opened at 10 covers 10 to 11 until more bytes
    // are added.
    token_.end = at + 1;
    token_.quote = quote;
    inWord_ = true;
}

void TServerStatementLexer::AddToToken(unsigned char c, int64_t at)
{
    if (!inWord_)
        StartToken(TSqlToken::TKind::Word, at);
    // The end still advances past the text cap, so begin and end cover the whole token.
    if (token_.text.size() < kTokenText)
        token_.text += static_cast<char>(c);
    else
        current_.cut = true;
    token_.end = at + 1;
}

void TServerStatementLexer::FinishToken()
{
    if (!inWord_)
        return;
    inWord_ = false;
    if (current_.tokens.size() < kTokensKept)
        current_.tokens.push_back(token_);
    else
        current_.cut = true;
    // "INTO @x" assigns a user variable.
    afterInto_ = token_.IsWord("INTO");
}

// An '@' right after INTO, or an '=' right after ':', marks the statement as assigning. Any other
// punctuation clears both cues, and word bytes clear colon_ in CodeChar.
void TServerStatementLexer::Punct(char c, int64_t at)
{
    FinishToken();
    TSqlToken t;
    t.kind = TSqlToken::TKind::Punct;
    t.text = std::string(1, c);
    t.begin = at;
    t.end = at + 1;
    if (c == '@' && afterInto_)
        current_.assignsVariables = true;
    afterInto_ = false;
    if (colon_ && c == '=')
        current_.assignsVariables = true;
    colon_ = c == ':';
    if (current_.tokens.size() < kTokensKept)
        current_.tokens.push_back(t);
    else
        current_.cut = true;
}

void TServerStatementLexer::EndStatement()
{
    FinishToken();
    // Empty statements, as between ";;", are not recorded.
    if (!current_.tokens.empty())
        query_.statements.push_back(std::move(current_));
    current_ = TStatement();
    afterInto_ = false;
    colon_ = false;
}

void TServerStatementLexer::CodeChar(unsigned char c, int64_t at)
{
    if (IsWordByte(c)) {
        if (!inWord_ || token_.kind != TSqlToken::TKind::Word)
            StartToken(TSqlToken::TKind::Word, at);
        AddToToken(c, at);
        colon_ = false;
        return;
    }
    FinishToken();
    switch (c) {
    // Blanks end a word but make no token.
    case ' ': case '\t': case '\n': case '\r': case '\f': case '\v':
        return;
    case '\'':
        StartToken(TSqlToken::TKind::String, at, '\'');
        quote_ = '\'';
        st_ = TState::Str;
        return;
    case '"':
        // With ANSI_QUOTES unknown, the quote is still read as a string, but the position is
        // flagged.
        if (state_.AnsiQuotes() == TTri::Unknown)
            Ambiguous(at);
        quote_ = '"';
        if (state_.AnsiQuotes() == TTri::Yes) {
            StartToken(TSqlToken::TKind::Quoted, at, '"');
            st_ = TState::Ident;
        } else {
            StartToken(TSqlToken::TKind::String, at, '"');
            st_ = TState::Str;
        }
        return;
    case '`':
        StartToken(TSqlToken::TKind::Quoted, at, '`');
        quote_ = '`';
        st_ = TState::Ident;
        return;
    case '#':
        st_ = TState::LineComment;
        return;
    // The next byte decides whether "-" or "/" begins a comment, and heldAt_ keeps its position
    // for the punctuation token.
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
    case ';':
        EndStatement();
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
    // An unknown server version of 0 makes every five-digit version skip, so the choice is
    // flagged.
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
        skipping_ = true;
        depth_ = 0;
    }
}

void TServerStatementLexer::Step(unsigned char c, int64_t at)
{
    switch (st_) {
    case TState::Code:
        CodeChar(c, at);
        return;
    case TState::Str:
        // A backslash escapes the next byte unless NO_BACKSLASH_ESCAPES is known to be set.
        if (c == '\\' && state_.NoBackslashEscapes() != TTri::Yes) {
            if (state_.NoBackslashEscapes() == TTri::Unknown)
                Ambiguous(at);
            st_ = TState::StrEscape;
        } else if (c == static_cast<unsigned char>(quote_)) {
            st_ = TState::StrQuote;
        } else {
            AddToToken(c, at);
        }
        return;
    case TState::StrEscape:
        AddToToken(c, at);
        st_ = TState::Str;
        return;
    // A second quote is a doubled quote and is kept as one. Any other byte means the token ended
    // at the quote, so end becomes at and the byte is reread as code.
    case TState::StrQuote:
    case TState::IdentQuote:
        if (c == static_cast<unsigned char>(quote_)) {
            AddToToken(c, at);
            st_ = st_ == TState::StrQuote ? TState::Str : TState::Ident;
            return;
        }
        token_.end = at;
        FinishToken();
        st_ = TState::Code;
        CodeChar(c, at);
        return;
    case TState::Ident:
        if (c == static_cast<unsigned char>(quote_))
            st_ = TState::IdentQuote;
        else
            AddToToken(c, at);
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
        // "--" starts a comment only before a control byte, blank or 0x7F. A newline ends that
        // comment at once.
        if (c <= 0x20 || c == 0x7F) {
            st_ = c == '\n' ? TState::Code : TState::LineComment;
            return;
        }
        // A byte that some character sets take for a blank: "--" may start a comment.
        if (c >= 0x80)
            Ambiguous(at);
        // The first '-' is emitted at heldAt_, which then moves to the second '-' for BackToCode
        // to emit.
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
        skipping_ = false;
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
        skipping_ = false;
        depth_ = 0;
        Step(c, at);
        return;
    case TState::Version:
        // The first non-digit, or a digit past the limit, decides the version and is then stepped
        // in the new state.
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
        else if (c == '/' && skipping_ && depth_ == 0)
            st_ = TState::BlockSlash;
        return;
    case TState::BlockStar:
        if (c == '/') {
            if (depth_ > 0) {
                --depth_;
                st_ = TState::Block;
            } else {
                skipping_ = false;
                st_ = TState::Code;
            }
        } else if (c != '*') {
            st_ = TState::Block;
        }
        return;
    case TState::BlockSlash:
        st_ = TState::Block;
        // Any other byte is stepped again in Block, so a '*' or '/' after the '/' is not lost.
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
    }
}

TServerStatementLexer::TQuery TServerStatementLexer::EndQuery()
{
    // A lead byte still held at the end is read alone.
    if (pendingLead_ >= 0) {
        const int lead = pendingLead_;
        pendingLead_ = -1;
        Step(static_cast<unsigned char>(lead), pendingAt_);
    }
    // A held character left at the end becomes punctuation, and a pending closing quote means the
    // string or name was closed.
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
    default:
        break;
    }
    EndStatement();
    TQuery done = std::move(query_);
    done.neutral = (st_ == TState::Code || st_ == TState::LineComment) && !inExec_;
    query_ = TQuery();
    // ambiguity_ is not reset here, so it keeps the first position across queries.
    st_ = TState::Code;
    inExec_ = false;
    skipping_ = false;
    depth_ = 0;
    digits_.clear();
    prev_ = 0;
    return done;
}
