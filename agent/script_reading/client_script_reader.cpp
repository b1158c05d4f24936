#include "client_script_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <strings.h>

#include "byte_search.h"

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

}  // namespace

TClientScriptReader::TClientScriptReader(IClientScriptSink& sink) : sink_(sink)
{
}

bool TClientScriptReader::Refused() const
{
    return sink_.Refused();
}

void TClientScriptReader::Refuse(int64_t offset, const std::string& reason)
{
    // What was read before goes to the sink first, so that the place named does not
    // depend on how the script was cut into pieces.
    FlushSpan();
    sink_.Refuse(offset, reason);
}

void TClientScriptReader::RefuseAt(size_t index, const std::string& reason)
{
    Refuse(Abs(index), reason);
}

void TClientScriptReader::RefuseCommand(size_t index, const std::string& name)
{
    RefuseAt(index, "it holds the mysql program's command \"" + name + "\", which a restore does not carry out,");
}

unsigned char TClientScriptReader::At(size_t index) const
{
    return index < contentEnd_ ? static_cast<unsigned char>(buf_[index]) : 0;
}

bool TClientScriptReader::DelimiterAt(size_t index) const
{
    for (size_t k = 0; k < delimiter_.size(); ++k)
        if (At(index + k) != static_cast<unsigned char>(delimiter_[k]))
            return false;
    return true;
}

void TClientScriptReader::Scan(const char* data, size_t size)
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

void TClientScriptReader::Finish()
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

void TClientScriptReader::Pump(bool final)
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
    // Drop what is read, keeping what is not read yet and what the server's reading has not
    // taken: it takes a query's text at places the script decides (line and query ends, a
    // refusal, every MiB), so that what the reading finds never depends on the pieces.
    const size_t keep = spanEnd_ > spanBegin_ ? std::min(pos_, spanBegin_) : pos_;
    if (keep > 0 && (keep * 2 >= buf_.size() || keep >= kLongLine)) {
        buf_.erase(0, keep);
        searched_ -= std::min(searched_, keep);
        base_ += static_cast<int64_t>(keep);
        contentEnd_ -= std::min(contentEnd_, keep);
        pos_ -= keep;
        if (spanEnd_ > spanBegin_) {
            spanBegin_ -= keep;
            spanEnd_ -= keep;
        }
    }
}

TClientScriptReader::TLineStart TClientScriptReader::StartLine(bool whole)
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
        RefuseAt(p, kScriptReadApart);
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
        RefuseAt(p, kScriptReadApart);
        return TLineStart::Text;
    }
    if (hasArgs && (!cmd->params || kind == TArg::None))
        return TLineStart::Text;

    // A command of the client on a line of its own. Keeping comments, the client would
    // hold the blanks and comments before it and not see the command: they are left out.
    if (buffered_) {
        spanBegin_ = spanEnd_ = 0;
        sink_.QueryDropped(pendingBegin_, Abs(pos_));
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
        // The line's blanks too: the client would hold them.
        sink_.ClientUse(arg, Abs(pos_), Abs(p), Abs(contentEnd_), false);
    } else if (name == "charset") {
        sink_.CharsetCommand(arg);
    } else if (name != "go" && name != "ego" && name != "sandbox") {
        RefuseCommand(p, name);
    }
    return TLineStart::Command;
}

void TClientScriptReader::FeedLexer(size_t from, size_t n)
{
    sink_.QueryText(reinterpret_cast<const unsigned char*>(buf_.data()) + from, n, Abs(from));
}

void TClientScriptReader::Add(size_t from, size_t n, bool sql)
{
    // What the client sends goes to the server's lexer in spans as long as they come.
    if (spanEnd_ != from || spanBegin_ == spanEnd_) {
        FlushSpan();
        spanBegin_ = from;
    }
    spanEnd_ = from + n;
    while (spanEnd_ - spanBegin_ >= kLongLine) {
        FeedLexer(spanBegin_, kLongLine);
        spanBegin_ += kLongLine;
    }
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

void TClientScriptReader::FlushSpan()
{
    if (spanEnd_ > spanBegin_)
        FeedLexer(spanBegin_, spanEnd_ - spanBegin_);
    spanBegin_ = spanEnd_ = 0;
}

void TClientScriptReader::ProcessChars(size_t limit)
{
    while (pos_ < limit && !Refused()) {
        // The rest of the line is a comment.
        if (lineComment_ != TLineComment::None) {
            if (lineComment_ == TLineComment::Dropped && extending_)
                sink_.QueryExtended(Abs(limit));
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
                if (extending_)
                    sink_.QueryExtended(Abs(pos_));
                continue;
            }
            afterDelimiter_ = false;
            if (c == '#' || (c == '-' && At(pos_ + 1) == '-' && IsSpace(At(pos_ + 2)))) {
                lineComment_ = TLineComment::Dropped;
                continue;
            }
            extending_ = false;
        }
        const TScriptCharset cs = sink_.ClientCharset();
        if (cs == TScriptCharset::Plain) {
            // Runs of bytes that change nothing but the query's text.
            size_t e = pos_;
            if (inString_ && !mlComment_) {
                const TTri nbe = sink_.ClientNoBackslashEscapes();
                const TTri aq = sink_.ClientAnsiQuotes();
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
                RefuseAt(pos_, kScriptReadApart);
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
            const TTri aq = sink_.ClientAnsiQuotes();
            const TTri nbe = sink_.ClientNoBackslashEscapes();
            const bool canEscape = !inString_ || (nbe != TTri::Yes && !(inString_ == '"' && aq == TTri::Yes));
            const bool canBeLiteral = inString_ && (nbe != TTri::No || (inString_ == '"' && aq != TTri::No));
            if (canEscape && canBeLiteral) {
                // Read both ways, a backslash before anything but the quote or the line's end
                // leaves the string's end where it was.
                const unsigned char n = At(pos_ + 1);
                if (n == static_cast<unsigned char>(inString_) || n == 0 || cs != TScriptCharset::Plain) {
                    RefuseAt(pos_, kScriptReadApart);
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
                        RefuseAt(pos_, kScriptReadApart);
                        return;
                    }
                    // "\C name": the client switches itself and the session, and takes the
                    // rest up to the delimiter as the command's.
                    std::string arg;
                    const TArg kind = CommandArgument(buf_.substr(pos_ + 2, contentEnd_ - pos_ - 2), false, arg);
                    if (kind != TArg::Value) {
                        RefuseAt(pos_, kind == TArg::Unsure ? kScriptReadApart : "it holds a \\C command without a character set");
                        return;
                    }
                    sink_.CharsetCommand(arg);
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
                    RefuseAt(pos_, kScriptReadApart);
                    return;
                }
                if (!IsSpace(third) && third != 0) {
                    // "--x" begins a comment for the client only where a statement starts,
                    // and there it depends on blanks the client keeps: not followed.
                    if (!hasText_) {
                        RefuseAt(pos_, kScriptReadApart);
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

void TClientScriptReader::EndOfLine()
{
    if (lineComment_ == TLineComment::Alone) {
        // Sent on its own: a comment, nothing the server runs.
        FlushSpan();
        sink_.QueryText(reinterpret_cast<const unsigned char*>("\n"), 1, Abs(contentEnd_));
        sink_.CommentSent();
    }
    lineComment_ = TLineComment::None;
    afterDelimiter_ = false;
    extending_ = false;
    // The client ends each line it holds with a line end.
    if (buffered_) {
        FlushSpan();
        sink_.QueryText(reinterpret_cast<const unsigned char*>("\n"), 1, Abs(contentEnd_));
        if (hasText_ && text_.size() < kTextKept)
            text_ += '\n';
    }
}

void TClientScriptReader::ResetStatement()
{
    hasText_ = false;
    textBegin_ = -1;
    text_.clear();
    textCut_ = false;
    textComment_ = false;
    buffered_ = false;
    pendingBegin_ = -1;
}

void TClientScriptReader::EndQuery(size_t delimBegin, size_t delimEnd, bool trailing)
{
    // A query left out goes whole: with the blanks and comments the client sends with it,
    // so that what stands around it is held by the client as before.
    const int64_t begin = textBegin_;
    const int64_t end = Abs(delimEnd);
    extending_ = false;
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
            Refuse(begin, kScriptReadApart);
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
                sink_.QueryDropped(-1, -1);
                std::string name;
                if (std::strcmp(cmd->name, "use") != 0) {
                    if (std::strcmp(cmd->name, "delimiter") == 0)
                        Refuse(begin, kScriptReadApart);
                    else
                        Refuse(begin, "it holds the mysql program's command \"" + std::string(cmd->name) +
                                          "\", which a restore does not carry out,");
                    return;
                }
                if (textCut_ || textComment_ || !PlainUse(text_, name)) {
                    Refuse(begin, "it selects a database by a name the restore cannot be sure of");
                    return;
                }
                sink_.ClientUse(name, pendingBegin_ >= 0 ? pendingBegin_ : begin, begin, end, trailing);
                extending_ = trailing;
                ResetStatement();
                return;
            }
        }
    }
    FlushSpan();
    sink_.QuerySent(pendingBegin_ >= 0 ? pendingBegin_ : textBegin_, Abs(delimBegin), end, trailing);
    extending_ = trailing;
    ResetStatement();
}

