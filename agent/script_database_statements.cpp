#include "script_database_statements.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "mysql_client.h"

namespace {

constexpr size_t kHeadSize = 65536;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool IsWordChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

bool IsWord(const std::string& text, const char* word)
{
    return text.size() == std::strlen(word) &&
           std::equal(text.begin(), text.end(), word, [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == b;
           });
}

}  // namespace

void TScriptDatabaseStatements::Scan(const char* data, size_t size)
{
    if (head_.size() < kHeadSize)
        head_.append(data, std::min(size, kHeadSize - head_.size()));
    const char* end = data + size;
    for (const char* p = data; p < end; ++p, ++pos_) {
        // Inside a string that no statement of interest holds, only its quote and a
        // backslash matter: skip to them.
        if ((state_ == TState::Single || state_ == TState::Double) && !escape_ && !Collecting()) {
            const char quote = state_ == TState::Single ? '\'' : '"';
            const char* q = p;
            while (q < end && *q != quote && *q != '\\')
                ++q;
            pos_ += q - p;
            p = q;
            if (p == end)
                break;
        }
        Step(*p);
    }
}

void TScriptDatabaseStatements::Step(char c)
{
    switch (state_) {
    case TState::Single:
    case TState::Double:
    case TState::Back:
        QuotedChar(c);
        return;
    case TState::LineComment:
        if (c == '\n') {
            state_ = TState::Code;
            lineBlank_ = true;
        }
        return;
    case TState::CommentOpen:
    case TState::ExecMaybe:
        if (c == '!') {
            // "/*!" or "/*M!": the server runs what it holds.
            NoteStatementStart(pos_ - (state_ == TState::CommentOpen ? 2 : 3));
            inExec_ = true;
            execDigits_ = true;
            state_ = TState::Code;
        } else if (c == 'M' && state_ == TState::CommentOpen) {
            state_ = TState::ExecMaybe;
        } else {
            state_ = TState::BlockComment;
            blockStar_ = c == '*';
        }
        return;
    case TState::BlockComment:
        if (blockStar_ && c == '/')
            state_ = TState::Code;
        blockStar_ = c == '*';
        if (c == '\n')
            lineBlank_ = true;
        return;
    case TState::DelimiterLine:
        if (c == '\n') {
            SetDelimiter();
            state_ = TState::Code;
            lineBlank_ = true;
        } else {
            delimLine_ += c;
        }
        return;
    case TState::Code:
        CodeChar(c);
        return;
    }
}

void TScriptDatabaseStatements::QuotedChar(char c)
{
    const char quote = state_ == TState::Single ? '\'' : state_ == TState::Double ? '"' : '`';
    if (escape_) {
        escape_ = false;
    } else if (c == '\\' && quote != '`') {
        escape_ = true;
    } else if (c == quote) {
        // Closed, unless a second quote follows (a doubled quote stands for itself).
        state_ = TState::Code;
        closed_ = quote;
        current_.end = pos_ + 1;
        return;
    }
    if (Collecting())
        current_.text += c;
}

void TScriptDatabaseStatements::Punctuation(int64_t at)
{
    FinishToken();
    NoteStatementStart(at);
    lineBlank_ = false;
}

void TScriptDatabaseStatements::CodeChar(char c)
{
    if (closed_) {
        if (c == closed_) {
            state_ = c == '\'' ? TState::Single : c == '"' ? TState::Double : TState::Back;
            closed_ = 0;
            if (Collecting())
                current_.text += c;
            return;
        }
        FinishToken();
    }
    if (pending_ == '/') {
        pending_ = 0;
        if (c == '*') {
            FinishToken();
            state_ = TState::CommentOpen;
            return;
        }
        Punctuation(pos_ - 1);
    } else if (pending_ == '*') {
        pending_ = 0;
        if (c == '/') {
            FinishToken();
            inExec_ = false;
            return;
        }
        Punctuation(pos_ - 1);
    }
    if (dashes_ == 1) {
        if (c == '-') {
            dashes_ = 2;
            return;
        }
        dashes_ = 0;
        Punctuation(pos_ - 1);
    } else if (dashes_ == 2) {
        dashes_ = 0;
        // "-- " up to the line's end is a comment; "--x" is two minus signs.
        if (static_cast<unsigned char>(c) <= ' ') {
            if (c == '\n')
                lineBlank_ = true;
            else
                state_ = TState::LineComment;
            return;
        }
        Punctuation(pos_ - 2);
    }
    if (execDigits_) {
        if (std::isdigit(static_cast<unsigned char>(c)))
            return;
        execDigits_ = false;
    }

    // The delimiter ends the statement wherever it stands outside strings and comments.
    if (c == delimiter_[delimMatched_]) {
        if (delimMatched_ == 0)
            delimBegin_ = pos_;
        if (++delimMatched_ == delimiter_.size()) {
            delimMatched_ = 0;
            FinishToken();
            EndStatement(pos_ + 1);
            lineBlank_ = false;
        }
        return;
    }
    if (delimMatched_ > 0) {
        delimMatched_ = 0;
        Punctuation(delimBegin_);
        if (c == delimiter_[0]) {
            delimBegin_ = pos_;
            delimMatched_ = 1;
            return;
        }
    }

    if (IsWordChar(c)) {
        if (!inWord_) {
            FinishToken();
            NoteStatementStart(pos_);
            inWord_ = true;
            wordAtLineStart_ = lineBlank_ && tokens_.empty();
            current_ = TToken();
            current_.begin = pos_;
        }
        if (Collecting())
            current_.text += c;
        current_.end = pos_ + 1;
        lineBlank_ = false;
        return;
    }
    if (IsBlank(c)) {
        // "DELIMITER x" at a line's start, before anything of a statement: the mysql
        // program's own command, which takes the rest of the line.
        if (inWord_ && wordAtLineStart_ && headKind_ == THead::Collect && c != '\n' &&
            IsWord(current_.text, "DELIMITER")) {
            inWord_ = false;
            inStatement_ = false;
            tokens_.clear();
            delimLine_.clear();
            state_ = TState::DelimiterLine;
            return;
        }
        FinishToken();
        if (c == '\n')
            lineBlank_ = true;
        return;
    }
    switch (c) {
    case '\'':
    case '"':
    case '`':
        FinishToken();
        NoteStatementStart(pos_);
        current_ = TToken();
        current_.begin = pos_;
        current_.quote = c;
        state_ = c == '\'' ? TState::Single : c == '"' ? TState::Double : TState::Back;
        lineBlank_ = false;
        return;
    case '#':
        FinishToken();
        state_ = TState::LineComment;
        return;
    case '-':
        FinishToken();
        dashes_ = 1;
        return;
    case '/':
        FinishToken();
        pending_ = '/';
        return;
    case '*':
        if (inExec_) {
            FinishToken();
            pending_ = '*';
            return;
        }
        break;
    default:
        break;
    }
    Punctuation(pos_);
}

void TScriptDatabaseStatements::FinishToken()
{
    if (closed_) {
        closed_ = 0;
    } else if (inWord_) {
        inWord_ = false;
    } else {
        return;
    }
    if (!Collecting())
        return;
    tokens_.push_back(std::move(current_));
    current_ = TToken();
    if (headKind_ == THead::Collect)
        Classify();
}

void TScriptDatabaseStatements::NoteStatementStart(int64_t at)
{
    if (inStatement_)
        return;
    inStatement_ = true;
    statementBegin_ = at;
    headKind_ = THead::Collect;
    tokens_.clear();
}

void TScriptDatabaseStatements::Classify()
{
    const TToken& first = tokens_.front();
    if (first.quote != 0) {
        headKind_ = THead::Other;
        return;
    }
    if (IsWord(first.text, "USE")) {
        headKind_ = THead::Database;
        kind_ = TKind::Use;
        return;
    }
    if (IsWord(first.text, "INSERT") || IsWord(first.text, "REPLACE") || IsWord(first.text, "LOAD")) {
        sawData_ = true;
        headKind_ = THead::Other;
        return;
    }
    TKind kind;
    if (IsWord(first.text, "CREATE"))
        kind = TKind::Create;
    else if (IsWord(first.text, "DROP"))
        kind = TKind::Drop;
    else if (IsWord(first.text, "ALTER"))
        kind = TKind::Alter;
    else {
        headKind_ = THead::Other;
        return;
    }
    for (size_t i = 1; i < tokens_.size(); ++i) {
        const TToken& t = tokens_[i];
        // "CREATE OR REPLACE DATABASE"
        if (kind == TKind::Create && t.quote == 0 && (IsWord(t.text, "OR") || IsWord(t.text, "REPLACE")))
            continue;
        if (t.quote == 0 && (IsWord(t.text, "DATABASE") || IsWord(t.text, "SCHEMA"))) {
            headKind_ = THead::Database;
            kind_ = kind;
        } else {
            headKind_ = THead::Other;
        }
        return;
    }
}

void TScriptDatabaseStatements::EndStatement(int64_t end)
{
    if (inStatement_ && headKind_ == THead::Database) {
        TStatement st;
        st.kind = kind_;
        st.begin = statementBegin_;
        st.end = end;
        // Past the keywords to the name.
        size_t i = 1;
        if (kind_ != TKind::Use) {
            while (i < tokens_.size() && !(IsWord(tokens_[i].text, "DATABASE") || IsWord(tokens_[i].text, "SCHEMA")))
                ++i;
            ++i;
            while (i < tokens_.size() && tokens_[i].quote == 0 &&
                   (IsWord(tokens_[i].text, "IF") || IsWord(tokens_[i].text, "NOT") ||
                    IsWord(tokens_[i].text, "EXISTS")))
                ++i;
        }
        if (i < tokens_.size()) {
            const TToken& t = tokens_[i];
            static const char* const kNoName[] = {"DEFAULT", "CHARACTER", "CHARSET", "COLLATE", "COMMENT"};
            const bool keyword = t.quote == 0 && std::any_of(std::begin(kNoName), std::end(kNoName),
                                                             [&](const char* k) { return IsWord(t.text, k); });
            if (t.quote != '\'' && !(kind_ == TKind::Alter && keyword)) {
                st.name = t.text;
                st.nameBegin = t.begin;
                st.nameEnd = t.end;
                ++i;
            }
        }
        if (kind_ == TKind::Create && !createdSeen_) {
            createdSeen_ = true;
            // A database made after rows were written is not the one the rows are for.
            if (!sawData_) {
                for (; i + 1 < tokens_.size(); ++i) {
                    const TToken& t = tokens_[i];
                    size_t value = i + 1;
                    std::string* target = nullptr;
                    if (t.quote == 0 && IsWord(t.text, "CHARACTER") && IsWord(tokens_[i + 1].text, "SET")) {
                        target = &created_.charset;
                        ++value;
                    } else if (t.quote == 0 && IsWord(t.text, "CHARSET")) {
                        target = &created_.charset;
                    } else if (t.quote == 0 && IsWord(t.text, "COLLATE")) {
                        target = &created_.collation;
                    }
                    if (target && value < tokens_.size()) {
                        std::string v = tokens_[value].text;
                        std::transform(v.begin(), v.end(), v.begin(),
                                       [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); });
                        *target = v;
                        i = value;
                    }
                }
            }
        }
        statements_.push_back(std::move(st));
    }
    inStatement_ = false;
    headKind_ = THead::Collect;
    tokens_.clear();
}

void TScriptDatabaseStatements::SetDelimiter()
{
    size_t b = 0;
    while (b < delimLine_.size() && IsBlank(delimLine_[b]))
        ++b;
    size_t e = b;
    while (e < delimLine_.size() && !IsBlank(delimLine_[e]))
        ++e;
    if (e > b)
        delimiter_ = delimLine_.substr(b, e - b);
    delimLine_.clear();
    delimMatched_ = 0;
}

void TScriptDatabaseStatements::Finish()
{
    if (state_ == TState::DelimiterLine) {
        SetDelimiter();
        state_ = TState::Code;
    }
    if (state_ == TState::Code) {
        if (pending_ || dashes_ || delimMatched_)
            Punctuation(pos_);
        pending_ = 0;
        dashes_ = 0;
        delimMatched_ = 0;
        FinishToken();
    }
    EndStatement(pos_);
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
    for (const auto& st : scan.Statements()) {
        using TKind = TScriptDatabaseStatements::TKind;
        if (st.kind == TKind::Create || st.kind == TKind::Drop)
            replacements_.push_back({st.begin, st.end, ""});
        else if (st.nameBegin >= 0 && st.name != target)
            replacements_.push_back({st.nameBegin, st.nameEnd, QuoteMySqlIdentifier(target)});
    }
}

void TScriptTargetRewriter::Rewrite(const char* data, size_t size, std::string& out)
{
    out.clear();
    size_t i = 0;
    while (i < size) {
        while (next_ < replacements_.size() && replacements_[next_].end <= pos_)
            ++next_;
        if (next_ < replacements_.size() && replacements_[next_].begin <= pos_) {
            const TReplacement& r = replacements_[next_];
            if (pos_ == r.begin)
                out += r.text;
            const size_t skip = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size - i), r.end - pos_));
            i += skip;
            pos_ += static_cast<int64_t>(skip);
            continue;
        }
        const int64_t until = next_ < replacements_.size() ? replacements_[next_].begin : INT64_MAX;
        const size_t copy = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size - i), until - pos_));
        out.append(data + i, copy);
        i += copy;
        pos_ += static_cast<int64_t>(copy);
    }
}
