#include "script_database_statements.h"

#include "byte_search.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

constexpr size_t kHeadSize = 65536;
// A line longer than this is read in parts, keeping kReserve bytes of look-ahead.
constexpr size_t kLongLine = 1 << 20;
constexpr size_t kReserve = 64;
constexpr size_t kTextKept = 4096;
constexpr size_t kDelimiterMax = 15;  // the client keeps no more of a delimiter

// Bytes at which the client's reading of code may change: quotes, comments, its commands
// and blanks (a statement's text begins at its first other byte).
const auto kCodeStop = [] {
    std::array<bool, 256> t{};
    for (const char* c = "'\"`\\#-/*"; *c; ++c)
        t[static_cast<unsigned char>(*c)] = true;
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r', '\0'})
        t[c] = true;
    return t;
}();

const char* const kUnsure = "the mysql program and the server could read the script differently";

bool IsSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Bytes that some character sets take for a blank (no-break space, next line).
bool MaybeBlank(unsigned char c)
{
    return c == 0xA0 || c == 0x85;
}

struct TCommand {
    const char* name;
    char shortName;
    bool params;
};

// The mysql program's own commands.
const TCommand kCommands[] = {
    {"?", '?', true},         {"clear", 'c', false},    {"connect", 'r', true},  {"delimiter", 'd', true},
    {"edit", 'e', false},     {"ego", 'G', false},      {"exit", 'q', false},    {"go", 'g', false},
    {"help", 'h', true},      {"nopager", 'n', false},  {"notee", 't', false},   {"pager", 'P', true},
    {"print", 'p', false},    {"prompt", 'R', true},    {"quit", 'q', false},    {"rehash", '#', false},
    {"source", '.', true},    {"status", 's', false},   {"system", '!', true},   {"tee", 'T', true},
    {"use", 'u', true},       {"charset", 'C', true},   {"warnings", 'W', false}, {"nowarning", 'w', false},
    {"sandbox", '-', false},
};

// The command a word names, compared as the client does (letters in either case). A word
// with other bytes where the name has letters might match in the client's comparison:
// `maybe` then says so.
const TCommand* CommandNamed(const std::string& word, bool& maybe)
{
    maybe = false;
    for (const TCommand& c : kCommands) {
        if (word.size() != std::strlen(c.name))
            continue;
        bool same = true;
        bool unsure = false;
        for (size_t i = 0; i < word.size() && same; ++i) {
            const auto w = static_cast<unsigned char>(word[i]);
            if (w >= 0x80)
                unsure = true;
            else
                same = std::tolower(w) == c.name[i];
        }
        if (same && !unsure)
            return &c;
        maybe = maybe || (same && unsure);
    }
    return nullptr;
}

std::string CommandOfShortName(unsigned char c)
{
    for (const TCommand& cmd : kCommands)
        if (cmd.shortName == static_cast<char>(c))
            return cmd.name;
    return std::string("\\") + static_cast<char>(c);
}

enum class TArg { None, Value, Unsure };

// A command's argument as the client takes it: after the command (when skipWord) and
// blanks, a quoted text or the text up to the next space. A backslash, a doubled quote or
// a leading byte that may be a blank is read differently by versions or character sets of
// the client: Unsure.
TArg CommandArgument(const std::string& line, bool skipWord, std::string& value, size_t* valueEnd = nullptr)
{
    size_t p = 0;
    while (p < line.size() && IsSpace(static_cast<unsigned char>(line[p])))
        ++p;
    if (skipWord)
        while (p < line.size() && !IsSpace(static_cast<unsigned char>(line[p])))
            ++p;
    while (p < line.size() && IsSpace(static_cast<unsigned char>(line[p])))
        ++p;
    if (p >= line.size())
        return TArg::None;
    if (MaybeBlank(static_cast<unsigned char>(line[p])))
        return TArg::Unsure;
    char quote = 0;
    if (line[p] == '\'' || line[p] == '"' || line[p] == '`')
        quote = line[p++];
    const size_t start = p;
    for (; p < line.size(); ++p) {
        if (line[p] == '\\')
            return TArg::Unsure;
        if (quote && line[p] == quote) {
            if (p + 1 < line.size() && line[p + 1] == quote)
                return TArg::Unsure;
            break;
        }
        if (!quote && line[p] == ' ')
            break;
    }
    if (quote && p >= line.size())
        return TArg::None;
    value = line.substr(start, p - start);
    if (valueEnd)
        *valueEnd = quote ? p + 1 : p;
    return value.empty() ? TArg::None : TArg::Value;
}

bool IsNameByte(unsigned char c)
{
    return std::isalnum(c) || c == '_' || c == '$' || (c >= 0x80 && !MaybeBlank(c));
}

// "USE name" as the client's command and as the server's statement read it alike: a plain
// name, or one in backquotes without backquotes of its own, and nothing after it.
bool PlainUse(const std::string& text, std::string& name)
{
    size_t p = 3;
    while (p < text.size() && IsSpace(static_cast<unsigned char>(text[p])))
        ++p;
    size_t e = p;
    if (p < text.size() && text[p] == '`') {
        e = text.find('`', p + 1);
        if (e == std::string::npos || e == p + 1)
            return false;
        name = text.substr(p + 1, e - p - 1);
        ++e;
    } else {
        while (e < text.size() && IsNameByte(static_cast<unsigned char>(text[e])))
            ++e;
        name = text.substr(p, e - p);
        if (name.empty() || std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return false;
    }
    if (name.find('\\') != std::string::npos)
        return false;
    for (; e < text.size(); ++e)
        if (!IsSpace(static_cast<unsigned char>(text[e])))
            return false;
    return true;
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

bool IsDatabaseWord(const TSqlToken& t)
{
    return t.IsWord("DATABASE") || t.IsWord("SCHEMA");
}

}  // namespace

TScriptDatabaseStatements::TScriptDatabaseStatements(const TScriptSessionStart& start)
    : session_(std::make_unique<TScriptSessionState>(start)),
      receiver_(std::make_unique<TStatementReceiver>(*this)),
      structure_(std::make_unique<TServerStatementStructure>(*session_, *receiver_)),
      lexer_(std::make_unique<TServerStatementLexer>(*session_, *structure_))
{
    structure_->SetLexer(lexer_.get());
}

TScriptDatabaseStatements::~TScriptDatabaseStatements() = default;
TScriptDatabaseStatements::TScriptDatabaseStatements(TScriptDatabaseStatements&&) noexcept = default;
TScriptDatabaseStatements& TScriptDatabaseStatements::operator=(TScriptDatabaseStatements&&) noexcept = default;

void TScriptDatabaseStatements::Refuse(int64_t offset, const std::string& reason)
{
    // The first place the reading goes wrong is the one to name.
    if (Refused() && offset >= refusal_.offset)
        return;
    refusal_.offset = offset < 0 ? 0 : offset;
    refusal_.reason = reason;
}

void TScriptDatabaseStatements::RefuseAt(size_t index, const std::string& reason)
{
    Refuse(Abs(index), reason);
}

void TScriptDatabaseStatements::RefuseCommand(size_t index, const std::string& name)
{
    RefuseAt(index, "it holds the mysql program's command \"" + name + "\", which a restore does not carry out,");
}

unsigned char TScriptDatabaseStatements::At(size_t index) const
{
    return index < contentEnd_ ? static_cast<unsigned char>(buf_[index]) : 0;
}

bool TScriptDatabaseStatements::DelimiterAt(size_t index) const
{
    for (size_t k = 0; k < delimiter_.size(); ++k)
        if (At(index + k) != static_cast<unsigned char>(delimiter_[k]))
            return false;
    return true;
}

void TScriptDatabaseStatements::Scan(const char* data, size_t size)
{
    if (Refused())
        return;
    if (head_.size() < kHeadSize)
        head_.append(data, std::min(size, kHeadSize - head_.size()));
    // The mysql program refuses a NUL byte, and mysqldump never writes one: a damaged file.
    if (const void* nul = std::memchr(data, 0, size)) {
        const int64_t at = base_ + static_cast<int64_t>(buf_.size()) + (static_cast<const char*>(nul) - data);
        buf_.append(data, static_cast<const char*>(nul) - data);
        Pump(false);
        Refuse(at, "it holds a NUL byte (a SQL script never does: the file is damaged)");
        return;
    }
    buf_.append(data, size);
    Pump(false);
}

void TScriptDatabaseStatements::Finish()
{
    if (Refused())
        return;
    Pump(true);
    if (Refused())
        return;
    if (inString_ || mlComment_) {
        Refuse(openedAt_, "it ends inside a quoted text or a comment (the file is cut short or damaged) that begins");
        return;
    }
    contentEnd_ = buf_.size();
    if (hasText_ || buffered_)
        EndQuery(buf_.size(), buf_.size(), false);
}

void TScriptDatabaseStatements::Pump(bool final)
{
    while (!Refused() && pos_ < buf_.size()) {
        // A long line arrives in many pieces: search each byte for its end once.
        const size_t nl = buf_.find('\n', std::max(pos_, searched_));
        const bool complete = nl != std::string::npos;
        searched_ = complete ? 0 : buf_.size();
        const size_t end = complete ? nl : buf_.size();
        lineWhole_ = complete || final;
        // A line's start may be a command of the client, which needs the whole line: wait
        // for its end then, unless the line is too long to hold. Other text is read as it
        // comes, keeping only a look-ahead.
        lineCanWait_ = !lineWhole_ && end - pos_ < kLongLine;
        contentEnd_ = end;
        // The client drops the "\r" of a "\r\n".
        if (complete && end > pos_ && buf_[end - 1] == '\r')
            --contentEnd_;
        if (atLineStart_) {
            const TLineStart start = StartLine(lineWhole_);
            if (Refused() || start == TLineStart::NeedMore)
                break;
            atLineStart_ = false;
            if (start == TLineStart::Command) {
                pos_ = complete ? nl + 1 : buf_.size();
                atLineStart_ = true;
                continue;
            }
        }
        if (!lineWhole_ && end - pos_ <= kReserve)
            break;
        ProcessChars(lineWhole_ ? contentEnd_ : end - kReserve);
        if (waitLine_) {
            waitLine_ = false;
            break;
        }
        if (Refused() || !lineWhole_)
            break;
        EndOfLine();
        pos_ = complete ? nl + 1 : buf_.size();
        atLineStart_ = true;
    }
    // Drop what is read, keeping only what is not read yet.
    if (pos_ > 0 && pos_ * 2 >= buf_.size()) {
        FlushSpan();
        buf_.erase(0, pos_);
        searched_ -= std::min(searched_, pos_);
        base_ += static_cast<int64_t>(pos_);
        contentEnd_ -= std::min(contentEnd_, pos_);
        pos_ = 0;
    }
}

TScriptDatabaseStatements::TLineStart TScriptDatabaseStatements::StartLine(bool whole)
{
    // The client skips a UTF-8 byte-order mark at the script's start.
    if (Abs(pos_) == 0 && contentEnd_ - pos_ >= 3 && std::memcmp(buf_.data() + pos_, "\xEF\xBB\xBF", 3) == 0)
        pos_ += 3;
    // The client's note of "/*!" lives for one line.
    ssComment_ = false;
    lineComment_ = TLineComment::None;
    afterDelimiter_ = false;
    // Its commands are looked for where a statement would start.
    if (hasText_ || mlComment_ || inString_)
        return TLineStart::Text;
    size_t p = pos_;
    while (p < contentEnd_ && IsSpace(At(p)))
        ++p;
    size_t w = p;
    while (w < contentEnd_ && At(w) != ' ' && At(w) != '\t')
        ++w;
    if (w - p > 16)
        return TLineStart::Text;
    if (!whole && w >= contentEnd_ && lineCanWait_)
        return TLineStart::NeedMore;  // the first word is not whole yet
    bool maybe = false;
    const TCommand* cmd = CommandNamed(buf_.substr(p, w - p), maybe);
    if (!cmd && p < w && MaybeBlank(At(p))) {
        size_t q = p;
        while (q < w && MaybeBlank(At(q)))
            ++q;
        bool m = false;
        maybe = CommandNamed(buf_.substr(q, w - q), m) != nullptr || m;
    }
    if (maybe) {
        RefuseAt(p, kUnsure);
        return TLineStart::Text;
    }
    if (!cmd)
        return TLineStart::Text;
    if (!whole) {
        if (lineCanWait_)
            return TLineStart::NeedMore;
        RefuseAt(p, "a line of over 1 MiB begins with a command of the mysql program, so");
        return TLineStart::Text;
    }
    const std::string line = buf_.substr(p, contentEnd_ - p);
    // As the client: a line with "\g", or with the delimiter but not a DELIMITER command,
    // is read as statements.
    const bool delimiterWord = line.size() >= 9 && strncasecmp(line.c_str(), "delimiter", 9) == 0;
    if (line.find("\\g") != std::string::npos || (line.find(delimiter_) != std::string::npos && !delimiterWord))
        return TLineStart::Text;
    size_t a = w - p;
    while (a < line.size() && IsSpace(static_cast<unsigned char>(line[a])))
        ++a;
    const bool hasArgs = a < line.size();
    std::string arg;
    const TArg kind = CommandArgument(line, true, arg);
    if (hasArgs && kind == TArg::Unsure) {
        RefuseAt(p, kUnsure);
        return TLineStart::Text;
    }
    if (hasArgs && (!cmd->params || kind == TArg::None))
        return TLineStart::Text;

    // A command of the client on a line of its own. Keeping comments, the client would
    // hold the blanks and comments before it and not see the command: they are left out.
    if (buffered_) {
        leftOut_.emplace_back(pendingBegin_, Abs(pos_));
        spanBegin_ = spanEnd_ = 0;
        lexer_->Reset();
        structure_->Reset();
        named_.reset();
        queryStatements_ = 0;
        ResetStatement();
    }
    const std::string name = cmd->name;
    if (name == "delimiter") {
        if (kind != TArg::Value)
            RefuseAt(p, "it holds a DELIMITER command without a delimiter");
        else if (arg.size() > kDelimiterMax)
            RefuseAt(p, "it holds a DELIMITER longer than the mysql program takes");
        else
            delimiter_ = arg;
    } else if (name == "use") {
        // The client's own command: it takes the name as get_arg does, quotes and all.
        if (kind != TArg::Value) {
            RefuseAt(p, "it selects a database by a name the restore cannot be sure of");
            return TLineStart::Command;
        }
        TStatement st;
        st.kind = TKind::Use;
        st.begin = Abs(pos_);  // the line's blanks too: the client would hold them
        st.end = Abs(contentEnd_);
        st.name = arg;
        st.nameBegin = Abs(p);
        st.nameEnd = st.end;
        statements_.push_back(std::move(st));
    } else if (name == "charset") {
        session_->ApplyCharsetCommand(arg);
    } else if (name != "go" && name != "ego" && name != "sandbox") {
        RefuseCommand(p, name);
    }
    return TLineStart::Command;
}

void TScriptDatabaseStatements::FeedLexer(size_t from, size_t n)
{
    lexer_->Feed(reinterpret_cast<const unsigned char*>(buf_.data()) + from, n, Abs(from));
}

void TScriptDatabaseStatements::Add(size_t from, size_t n, bool sql)
{
    // What the client sends goes to the server's lexer in spans as long as they come.
    if (spanEnd_ != from || spanBegin_ == spanEnd_) {
        FlushSpan();
        spanBegin_ = from;
    }
    spanEnd_ = from + n;
    buffered_ = true;
    if (sql) {
        if (!hasText_) {
            hasText_ = true;
            textBegin_ = Abs(from);
        }
        if (text_.size() < kTextKept)
            text_.append(buf_, from, std::min(n, kTextKept - text_.size()));
        if (text_.size() >= kTextKept)
            textCut_ = true;
    } else if (!hasText_ && pendingBegin_ < 0) {
        pendingBegin_ = Abs(from);
    }
}

void TScriptDatabaseStatements::FlushSpan()
{
    if (spanEnd_ > spanBegin_)
        FeedLexer(spanBegin_, spanEnd_ - spanBegin_);
    spanBegin_ = spanEnd_ = 0;
}

void TScriptDatabaseStatements::ProcessChars(size_t limit)
{
    while (pos_ < limit && !Refused()) {
        // The rest of the line is a comment.
        if (lineComment_ != TLineComment::None) {
            if (lineComment_ == TLineComment::Dropped && extend_ >= 0)
                statements_[static_cast<size_t>(extend_)].end = Abs(limit);
            if (lineComment_ == TLineComment::Kept)
                Add(pos_, limit - pos_, false);
            else if (lineComment_ == TLineComment::Alone) {
                FlushSpan();
                FeedLexer(pos_, limit - pos_);
            }
            pos_ = limit;
            return;
        }
        const unsigned char c = At(pos_);
        // After a delimiter the client adds blanks and a "#" or "-- " comment to the
        // query it sends: none of it is held for the next one.
        if (afterDelimiter_) {
            if (IsSpace(c)) {
                ++pos_;
                if (extend_ >= 0)
                    statements_[static_cast<size_t>(extend_)].end = Abs(pos_);
                continue;
            }
            afterDelimiter_ = false;
            if (c == '#' || (c == '-' && At(pos_ + 1) == '-' && IsSpace(At(pos_ + 2)))) {
                lineComment_ = TLineComment::Dropped;
                continue;
            }
            extend_ = -1;
        }
        const TScriptCharset cs = session_->ClientCharset();
        if (cs == TScriptCharset::Plain) {
            // Runs of bytes that change nothing but the query's text.
            size_t e = pos_;
            if (inString_ && !mlComment_) {
                const TTri nbe = ClientNoBackslashEscapes();
                const TTri aq = ClientAnsiQuotes();
                const bool ident = inString_ == '`' || (inString_ == '"' && aq == TTri::Yes);
                const bool escapes = !ident && nbe == TTri::No && !(inString_ == '"' && aq != TTri::No);
                if (escapes || ident || nbe == TTri::Yes) {
                    // The whole string, escapes taken in passing; a backslash that ends the
                    // line is read alone.
                    const auto* b = reinterpret_cast<const unsigned char*>(buf_.data());
                    const auto q = static_cast<unsigned char>(inString_);
                    bool ended = false;
                    while (e < limit) {
                        if (escapes) {
                            e += FindEitherByte(b + e, limit - e, q, '\\');
                        } else {
                            const void* f = std::memchr(b + e, q, limit - e);
                            e = f ? static_cast<size_t>(static_cast<const unsigned char*>(f) - b) : limit;
                        }
                        if (e >= limit)
                            break;
                        if (b[e] == q) {
                            ended = true;
                            ++e;
                            break;
                        }
                        if (e + 1 >= limit)
                            break;
                        e += 2;
                    }
                    if (e > pos_) {
                        Add(pos_, e - pos_, true);
                        pos_ = e;
                        if (ended)
                            inString_ = 0;
                        continue;
                    }
                }
            } else if (mlComment_ && !ssComment_) {
                const void* star = std::memchr(buf_.data() + pos_, '*', limit - pos_);
                e = star ? static_cast<size_t>(static_cast<const char*>(star) - buf_.data()) : limit;
                if (e > pos_) {
                    Add(pos_, e - pos_, false);
                    pos_ = e;
                    continue;
                }
            } else if (!inString_ && !mlComment_) {
                const unsigned char d = static_cast<unsigned char>(delimiter_[0]);
                while (e < limit) {
                    const unsigned char b = static_cast<unsigned char>(buf_[e]);
                    if (kCodeStop[b] || b == d)
                        break;
                    ++e;
                }
                const unsigned char q = e < limit ? static_cast<unsigned char>(buf_[e]) : 0;
                if ((q == '\'' || q == '"' || q == '`') && q != d && !ssComment_ && lineComment_ == TLineComment::None) {
                    Add(pos_, e + 1 - pos_, true);
                    openedAt_ = Abs(e);
                    inString_ = static_cast<char>(q);
                    pos_ = e + 1;
                    continue;
                }
            }
            if (e > pos_) {
                Add(pos_, e - pos_, true);
                pos_ = e;
                continue;
            }
        }
        if (cs == TScriptCharset::Unknown && !mlComment_ && c >= 0x81) {
            const unsigned char n = At(pos_ + 1);
            if (n == '\\' || n == '`' || (n >= 0x40 && n <= 0x7E && delimiter_.find(static_cast<char>(n)) != std::string::npos)) {
                RefuseAt(pos_, kUnsure);
                return;
            }
        }
        if (cs != TScriptCharset::Plain && cs != TScriptCharset::Unknown) {
            const int len = ScriptCharLength(cs, reinterpret_cast<const unsigned char*>(buf_.data()) + pos_, contentEnd_ - pos_);
            if (len > 0) {
                Add(pos_, static_cast<size_t>(len), !mlComment_);
                pos_ += static_cast<size_t>(len);
                continue;
            }
        }
        if (!mlComment_ && c == '\\' && inString_ != '`') {
            const TTri aq = ClientAnsiQuotes();
            const TTri nbe = ClientNoBackslashEscapes();
            const bool canEscape = !inString_ || (nbe != TTri::Yes && !(inString_ == '"' && aq == TTri::Yes));
            const bool canBeLiteral = inString_ && (nbe != TTri::No || (inString_ == '"' && aq != TTri::No));
            if (canEscape && canBeLiteral) {
                // Read both ways, a backslash before anything but the quote or the line's end
                // leaves the string's end where it was.
                const unsigned char n = At(pos_ + 1);
                if (n == static_cast<unsigned char>(inString_) || n == 0 || cs != TScriptCharset::Plain) {
                    RefuseAt(pos_, kUnsure);
                    return;
                }
                Add(pos_, 2, true);
                pos_ += 2;
                continue;
            }
            if (canEscape) {
                const unsigned char n = At(pos_ + 1);
                if (n == 0) {
                    // The client drops a backslash that ends a line.
                    pos_ = contentEnd_;
                    return;
                }
                if (inString_ || n == 'N') {
                    Add(pos_, 2, true);
                    pos_ += 2;
                    continue;
                }
                if (n == '-') {
                    // Sandbox mode, which mysqldump asks for at a dump's start: the client
                    // then refuses commands that reach files, as the restore does anyway.
                    pos_ += 2;
                    continue;
                }
                if (n == 'g' || n == 'G') {
                    const size_t b = pos_;
                    pos_ += 2;
                    EndQuery(b, pos_, false);
                    continue;
                }
                if (n == 'C' && !hasText_ && !ssComment_) {
                    // It reads the rest of its line: wait for it.
                    if (!lineWhole_) {
                        if (lineCanWait_) {
                            waitLine_ = true;
                            return;
                        }
                        RefuseAt(pos_, kUnsure);
                        return;
                    }
                    // "\C name": the client switches itself and the session, and takes the
                    // rest up to the delimiter as the command's.
                    std::string arg;
                    const TArg kind = CommandArgument(buf_.substr(pos_ + 2, contentEnd_ - pos_ - 2), false, arg);
                    if (kind != TArg::Value) {
                        RefuseAt(pos_, kind == TArg::Unsure ? kUnsure : "it holds a \\C command without a character set");
                        return;
                    }
                    session_->ApplyCharsetCommand(arg);
                    size_t p = pos_ + 2;
                    while (p < contentEnd_ && !DelimiterAt(p))
                        ++p;
                    pos_ = p < contentEnd_ ? p + delimiter_.size() : contentEnd_;
                    continue;
                }
                RefuseCommand(pos_, CommandOfShortName(n));
                return;
            }
        }
        if (!mlComment_ && !inString_ && DelimiterAt(pos_)) {
            const size_t b = pos_;
            pos_ += delimiter_.size();
            EndQuery(b, pos_, true);
            continue;
        }
        if (!mlComment_ && !inString_ && (c == '#' || (c == '-' && At(pos_ + 1) == '-'))) {
            bool comment = true;
            if (c == '-') {
                const unsigned char third = At(pos_ + 2);
                if (third >= 0x80) {
                    RefuseAt(pos_, kUnsure);
                    return;
                }
                if (!IsSpace(third) && third != 0) {
                    // "--x" begins a comment for the client only where a statement starts,
                    // and there it depends on blanks the client keeps: not followed.
                    if (!hasText_) {
                        RefuseAt(pos_, kUnsure);
                        return;
                    }
                    comment = false;
                }
            }
            if (comment) {
                // The client sends a comment that stands alone at once; else it keeps it
                // with the statement it is in or before.
                if (!buffered_) {
                    lineComment_ = TLineComment::Alone;
                } else {
                    lineComment_ = TLineComment::Kept;
                    textComment_ = textComment_ || hasText_;
                }
                continue;
            }
        }
        if (!inString_ && c == '/' && At(pos_ + 1) == '*' && !(At(pos_ + 2) == '!' || (At(pos_ + 2) == 'M' && At(pos_ + 3) == '!'))) {
            if (!mlComment_)
                openedAt_ = Abs(pos_);
            Add(pos_, 2, false);
            textComment_ = textComment_ || hasText_;
            mlComment_ = true;
            pos_ += 2;
            continue;
        }
        if (mlComment_ && !ssComment_ && c == '*' && At(pos_ + 1) == '/') {
            Add(pos_, 2, false);
            mlComment_ = false;
            pos_ += 2;
            continue;
        }
        // A character the client keeps.
        if (!inString_ && c == '/' && At(pos_ + 1) == '*' && At(pos_ + 2) == '!')
            ssComment_ = true;
        else if (!inString_ && ssComment_ && c == '*' && At(pos_ + 1) == '/')
            ssComment_ = false;
        if (inString_ && c == static_cast<unsigned char>(inString_)) {
            inString_ = 0;
        } else if (!mlComment_ && !inString_ && (c == '\'' || c == '"' || c == '`')) {
            inString_ = static_cast<char>(c);
            openedAt_ = Abs(pos_);
        }
        Add(pos_, 1, !mlComment_ && (hasText_ || !IsSpace(c)));
        ++pos_;
    }
}

void TScriptDatabaseStatements::EndOfLine()
{
    if (lineComment_ == TLineComment::Alone) {
        // Sent on its own: a comment, nothing the server runs.
        FlushSpan();
        lexer_->Feed(reinterpret_cast<const unsigned char*>("\n"), 1, Abs(contentEnd_));
        lexer_->EndQuery();
        structure_->EndQuery();
    }
    lineComment_ = TLineComment::None;
    afterDelimiter_ = false;
    extend_ = -1;
    // The client ends each line it holds with a line end.
    if (buffered_) {
        FlushSpan();
        lexer_->Feed(reinterpret_cast<const unsigned char*>("\n"), 1, Abs(contentEnd_));
        if (hasText_ && text_.size() < kTextKept)
            text_ += '\n';
    }
}

void TScriptDatabaseStatements::ResetStatement()
{
    hasText_ = false;
    textBegin_ = -1;
    text_.clear();
    textCut_ = false;
    textComment_ = false;
    buffered_ = false;
    pendingBegin_ = -1;
}

void TScriptDatabaseStatements::EndQuery(size_t delimBegin, size_t delimEnd, bool trailing)
{
    // A query left out goes whole: with the blanks and comments the client sends with it,
    // so that what stands around it is held by the client as before.
    const int64_t begin = textBegin_;
    const int64_t end = Abs(delimEnd);
    const size_t before = statements_.size();
    extend_ = -1;
    if (trailing)
        afterDelimiter_ = true;
    // What the client holds may be a command of its own rather than a statement.
    if (hasText_) {
        size_t w = 0;
        while (w < text_.size() && text_[w] != ' ' && text_[w] != '\t')
            ++w;
        bool maybe = false;
        const TCommand* cmd = w <= 16 ? CommandNamed(text_.substr(0, w), maybe) : nullptr;
        if (maybe) {
            Refuse(begin, kUnsure);
            return;
        }
        if (cmd) {
            std::string arg;
            const TArg kind = CommandArgument(text_, true, arg);
            size_t a = w;
            while (a < text_.size() && IsSpace(static_cast<unsigned char>(text_[a])))
                ++a;
            const bool hasArgs = a < text_.size();
            if (!hasArgs || (cmd->params && kind != TArg::None)) {
                spanBegin_ = spanEnd_ = 0;
                lexer_->Reset();
                structure_->Reset();
                named_.reset();
                queryStatements_ = 0;
                std::string name;
                if (std::strcmp(cmd->name, "use") != 0) {
                    if (std::strcmp(cmd->name, "delimiter") == 0)
                        Refuse(begin, kUnsure);
                    else
                        Refuse(begin, "it holds the mysql program's command \"" + std::string(cmd->name) +
                                          "\", which a restore does not carry out,");
                    return;
                }
                if (textCut_ || textComment_ || !PlainUse(text_, name)) {
                    Refuse(begin, "it selects a database by a name the restore cannot be sure of");
                    return;
                }
                TStatement st;
                st.kind = TKind::Use;
                st.begin = pendingBegin_ >= 0 ? pendingBegin_ : begin;
                st.end = end;
                st.name = name;
                st.nameBegin = begin;
                st.nameEnd = end;
                statements_.push_back(std::move(st));
                if (trailing)
                    extend_ = static_cast<int64_t>(statements_.size()) - 1;
                ResetStatement();
                return;
            }
        }
    }
    FlushSpan();
    const bool neutral = lexer_->EndQuery();
    queryBegin_ = pendingBegin_ >= 0 ? pendingBegin_ : textBegin_;
    queryEnd_ = end;
    structure_->EndQuery();
    if (lexer_->Ambiguity() >= 0)
        Refuse(lexer_->Ambiguity(), kUnsure);
    else if (!neutral)
        Refuse(Abs(delimBegin), kUnsure);
    if (named_) {
        // Only a whole query can be left out.
        if (queryStatements_ > 1) {
            Refuse(named_->begin, "the database statement \"" + namedWords_ +
                                      "\" runs at once in one query with other statements, which the restore cannot "
                                      "turn to its target,");
        } else if (!Refused()) {
            named_->begin = queryBegin_;
            named_->end = end;
            statements_.push_back(*named_);
        }
    }
    named_.reset();
    queryStatements_ = 0;
    if (trailing && statements_.size() > before && statements_.back().kind != TKind::Alter)
        extend_ = static_cast<int64_t>(statements_.size()) - 1;
    ResetStatement();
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

std::string Lowered(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return s;
}

}  // namespace

TTri TScriptDatabaseStatements::ClientNoBackslashEscapes() const
{
    return clientOwn_ ? clientNbe_ : session_->NoBackslashEscapes();
}

TTri TScriptDatabaseStatements::ClientAnsiQuotes() const
{
    return clientOwn_ ? clientAnsi_ : session_->ClientAnsiQuotes();
}

// What the sql_mode a routine's body may set gives the client's quoting flags: the server
// sets the caller's mode back when the routine returns, but the client keeps the flags of
// the routine's last SET until the script sets sql_mode itself.
void TScriptDatabaseStatements::NoteBodyModes(size_t kind, const std::vector<TSqlToken>& t)
{
    TBodyModes& m = bodyModes_[kind];
    // Text run through PREPARE or EXECUTE IMMEDIATE: a literal is seen, anything else not.
    if (t[0].IsWord("PREPARE") || (t[0].IsWord("EXECUTE") && t.size() > 1 && t[1].IsWord("IMMEDIATE"))) {
        const size_t v = t[0].IsWord("PREPARE") ? 3 : 2;
        if (v >= t.size() || t[v].kind != TSqlToken::TKind::String || t[v].unsure ||
            Lowered(t[v].text).find("sql_mode") != std::string::npos)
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
void TScriptDatabaseStatements::StaleClientFlags(const TSqlToken& first)
{
    bool nbe[2] = {false, false}, ansi[2] = {false, false};
    bool unknown = false;
    auto take = [&](const TBodyModes& m) {
        unknown = unknown || m.unknown;
        for (int v = 0; v < 2; ++v) {
            nbe[v] = nbe[v] || m.nbe[v];
            ansi[v] = ansi[v] || m.ansi[v];
        }
    };
    take(bodyModes_[2]);
    if (first.IsWord("CALL") || first.IsWord("EXECUTE"))
        take(bodyModes_[0]);
    for (const char* w : {"INSERT", "REPLACE", "UPDATE", "DELETE", "LOAD"})
        if (first.IsWord(w))
            take(bodyModes_[1]);
    if (!unknown && !nbe[0] && !nbe[1] && !ansi[0] && !ansi[1])
        return;
    // Each flag: what the client has now, or what a routine may have left.
    auto merge = [&](TTri now, const bool may[2]) {
        if (unknown || now == TTri::Unknown)
            return TTri::Unknown;
        const bool other = now == TTri::Yes ? may[0] : may[1];
        return other ? TTri::Unknown : now;
    };
    const TTri n = merge(ClientNoBackslashEscapes(), nbe);
    const TTri a = merge(ClientAnsiQuotes(), ansi);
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
bool TScriptDatabaseStatements::CheckDynamic(const std::string& text, int64_t at, const char* via,
                                             TStatementRun run)
{
    TTokenCollector tokens;
    TServerStatementLexer lexer(*session_, tokens);
    lexer.Feed(reinterpret_cast<const unsigned char*>(text.data()), text.size(), 0);
    const bool neutral = lexer.EndQuery();
    const std::vector<TSqlToken>& t = tokens.tokens;
    if (lexer.Ambiguity() >= 0 || !neutral || tokens.semicolon) {
        Refuse(at, std::string("the statement that runs through ") + via + " could be read apart by the server, so");
        return false;
    }
    for (size_t i = 0; i < t.size(); ++i) {
        if (i == 0 ? IsDatabaseStatement(t) : DatabaseWord(t, i) > 0) {
            Refuse(at, "the database statement \"" + Words(t, i) + "\" runs through " + via);
            return false;
        }
        if (t[i].IsWord("PREPARE") || t[i].IsWord("EXECUTE")) {
            Refuse(at, std::string("the statement that runs through ") + via + " runs another one, so");
            return false;
        }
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
    } else if (tokens.assigns) {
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
        if (st.routine != TRoutineKind::Event)
            NoteBodyModes(st.routine == TRoutineKind::Procedure ? 0 : st.routine == TRoutineKind::Trigger ? 1 : 2, t);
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
        StaleClientFlags(t0);
        if (st.assigns && !t0.IsWord("SET"))
            session_->ForgetUserVariables();
        return;
    }

    // At the top: it runs now.
    ++queryStatements_;
    // With ";" as the delimiter a query holds one statement: a second one means the client
    // and the server split the script differently.
    if (st.index > 0 && delimiter_ == ";") {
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
    StaleClientFlags(t0);
    if (MakesOrWrites(t0))
        sawData_ = true;
    if (t0.IsWord("CALL")) {
        session_->ForgetAfterCall();
    } else if (t0.IsWord("PREPARE") || t0.IsWord("EXECUTE") || t0.IsWord("DEALLOCATE")) {
        Dynamic(st);
    } else if (t0.IsWord("BINLOG")) {
        session_->Forget();
    }
    if (st.assigns)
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
            prepared_.erase(Lowered(t[2].text));
        return;
    }
    if (t0.IsWord("EXECUTE") && !(t.size() > 1 && t[1].IsWord("IMMEDIATE"))) {
        // The text prepared under that name, when it is known; else anything may change.
        auto it = t.size() > 1 ? prepared_.find(Lowered(t[1].text)) : prepared_.end();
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
        name = Lowered(t[1].text);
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
        // Run as written, like a CALL: the README says so. What it sets is not known.
        if (!name.empty())
            prepared_[name] = TPrepared{};
        if (!t0.IsWord("PREPARE"))
            session_->Forget();
        return;
    }
    if (t0.IsWord("PREPARE")) {
        // Read now, as the server prepares it now; it acts when it is executed.
        TTokenCollector tokens;
        TServerStatementLexer lexer(*session_, tokens);
        lexer.Feed(reinterpret_cast<const unsigned char*>(value.text.data()), value.text.size(), 0);
        lexer.EndQuery();
        const std::vector<TSqlToken>& p = tokens.tokens;
        for (size_t i = 0; i < p.size(); ++i)
            if (i == 0 ? IsDatabaseStatement(p) : DatabaseWord(p, i) > 0) {
                Refuse(t0.begin, "the database statement \"" + Words(p, i) + "\" runs through PREPARE");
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
    if (kind != TKind::Use)
        while (i < t.size() && (t[i].IsWord("IF") || t[i].IsWord("NOT") || t[i].IsWord("EXISTS")))
            ++i;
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
    if (kind == TKind::Create && !createdSeen_) {
        createdSeen_ = true;
        // A database made after tables or rows is not the one they are for.
        if (!sawData_) {
            for (; i + 1 < t.size(); ++i) {
                size_t value = i + 1;
                std::string* target = nullptr;
                if (t[i].IsWord("CHARACTER") && t[i + 1].IsWord("SET")) {
                    target = &created_.charset;
                    ++value;
                } else if (t[i].IsWord("CHARSET")) {
                    target = &created_.charset;
                } else if (t[i].IsWord("COLLATE")) {
                    target = &created_.collation;
                }
                if (target && value < t.size() && t[value].IsPunct('='))
                    ++value;
                if (target && value < t.size()) {
                    *target = Lowered(t[value].text);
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
