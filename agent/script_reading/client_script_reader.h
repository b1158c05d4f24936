#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "script_session_state.h"

// What the mysql program does with a script, as TClientScriptReader finds it.
class IClientScriptSink {
public:
    virtual ~IClientScriptSink() = default;

    // Bytes the client puts into the query it is building, in order: the script's bytes
    // without what it drops, and the line end it adds after each line it holds.
    virtual void QueryText(const unsigned char* p, size_t n, int64_t offset) = 0;
    // The client sends the query it holds: its blanks and comments began at `begin` (its
    // text when there were none), its delimiter at `delimBegin`; `end` is past the
    // delimiter. `trailing`: blanks and a comment after the delimiter may follow on the
    // line, and the client sends them with this query (QueryExtended).
    virtual void QuerySent(int64_t begin, int64_t delimBegin, int64_t end, bool trailing) = 0;
    // The client sends a comment that stands alone: nothing runs.
    virtual void CommentSent() = 0;
    // The client drops what it holds: blanks and comments [begin, end) before a command of
    // its own (the command would not be seen with them), or, with begin -1, a query it
    // takes as its own command.
    virtual void QueryDropped(int64_t begin, int64_t end) = 0;
    // The client's own "use" selects a database: [begin, end) is what leaving it out cuts.
    virtual void ClientUse(const std::string& name, int64_t begin, int64_t nameBegin, int64_t end, bool trailing) = 0;
    // The last query sent (or use) reaches to `end` with what the client sends with it.
    virtual void QueryExtended(int64_t end) = 0;
    // The client's "charset" command: it switches itself and the session.
    virtual void CharsetCommand(const std::string& name) = 0;

    // The client's view of the session, which decides how it reads strings.
    virtual TTri ClientNoBackslashEscapes() const = 0;
    virtual TTri ClientAnsiQuotes() const = 0;
    virtual TScriptCharset ClientCharset() const = 0;

    // The script cannot be restored; the first place named wins.
    virtual void Refuse(int64_t offset, const std::string& reason) = 0;
    virtual bool Refused() const = 0;
};

// Reads a SQL script line by line as the mysql program does when a restore runs it
// (batch mode, "--comments", no "--binary-mode").
//
// Contract:
// - Scan takes the script's bytes in any pieces, Finish its end. What the client sends
//   reaches the sink in order, as it would reach the server.
// - Followed: the UTF-8 byte-order mark, "\r\n", the client's commands at a line's start
//   and as "\x", DELIMITER in every form, strings and quoted names with backslash
//   escapes as the sink's flags allow, "--comments" buffering, "/*!" as code, a trailing
//   backslash dropped, the double-byte characters of sjis, big5 and gbk.
// - Where NO_BACKSLASH_ESCAPES (or, for "...", ANSI_QUOTES) is unknown, a string is read
//   both ways; a backslash before its quote or at a line's end, where the two part, refuses.
// - Refused through the sink: a NUL byte, a command of the client other than delimiter,
//   use, charset, go, ego and the sandbox switch, a script that ends inside a string or
//   comment, and whatever the client could read in more than one way.
// - A line is read as it comes with a small look-ahead; one whose start may be a command
//   of the client is held to its end (up to 1 MiB). What the client sends reaches the sink
//   at line ends, query ends, a refusal and every MiB: at places the script decides, so
//   that nothing found depends on how it came in pieces. Until then it is kept (at most
//   one line, up to 1 MiB).
class TClientScriptReader {
public:
    explicit TClientScriptReader(IClientScriptSink& sink);

    void Scan(const char* data, size_t size);
    void Finish();

    const std::string& Delimiter() const { return delimiter_; }
    // The script's first bytes (up to 64 KiB).
    const std::string& Head() const { return head_; }

private:
    enum class TLineStart { NeedMore, Command, Text };
    void Pump(bool final);
    TLineStart StartLine(bool whole);
    void ProcessChars(size_t limit);
    void EndOfLine();
    void Add(size_t from, size_t n, bool sql);
    void FeedLexer(size_t from, size_t n);
    void FlushSpan();
    bool DelimiterAt(size_t index) const;
    void EndQuery(size_t delimBegin, size_t delimEnd, bool trailing);
    void ResetStatement();
    bool Refused() const;
    void Refuse(int64_t offset, const std::string& reason);
    void RefuseAt(size_t index, const std::string& reason);
    void RefuseCommand(size_t index, const std::string& name);
    unsigned char At(size_t index) const;
    int64_t Abs(size_t index) const { return base_ + static_cast<int64_t>(index); }

    IClientScriptSink& sink_;

    std::string buf_;  // bytes not yet read
    int64_t base_ = 0; // offset of buf_[0]
    size_t pos_ = 0;
    size_t spanBegin_ = 0;  // bytes added but not yet given to the sink
    size_t spanEnd_ = 0;
    size_t searched_ = 0;   // where the search for the line's end goes on
    size_t contentEnd_ = 0; // the current line's end, without its "\r\n"
    bool lineWhole_ = false;
    bool lineCanWait_ = false;  // the line's end may still be waited for
    bool waitLine_ = false;     // the reading needs the whole line
    bool atLineStart_ = true;
    enum class TLineComment { None, Kept, Alone, Dropped } lineComment_ = TLineComment::None;
    bool afterDelimiter_ = false;  // blanks and a comment after a delimiter go with its query
    bool extending_ = false;       // ... and reach the sink as QueryExtended

    std::string delimiter_ = ";";
    char inString_ = 0;
    bool mlComment_ = false;
    bool ssComment_ = false;
    int64_t openedAt_ = -1;     // where the open string or comment began
    bool hasText_ = false;      // the statement holds more than blanks and comments
    int64_t textBegin_ = -1;
    std::string text_;          // its first bytes, as the client holds them without comments
    bool textCut_ = false;
    bool textComment_ = false;  // a comment inside it
    bool buffered_ = false;     // the client (keeping comments) holds anything for the next query
    int64_t pendingBegin_ = -1; // where blanks and comments before the statement began
    std::string head_;
};
