#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What decides how the mysql program and the server read a SQL script while a restore
// feeds it: the character sets of the client and of the session, the sql_mode flags that
// change how strings and quotes are read, the server's version for "/*!NNNNN" comments,
// and the user variables a script saves those settings in. Each is known or unknown; a
// reading that depends on an unknown one cannot be trusted.

// How a character set's characters look to a reader that splits statements: single bytes
// and UTF-8 never hide an ASCII byte inside a character, these four do (0x5C, "\", can be
// a second byte).
enum class TScriptCharset { Plain, Sjis, Big5, Gbk, Unknown };

// The kind of a character-set name ("sjis", "cp932", "utf8mb4", ...); Unknown for a name
// the reader does not know to be one of the others.
TScriptCharset ScriptCharsetOfName(const std::string& name);
// The character set the mysql program picks for itself when it is given none: the one of
// the process's locale (LC_ALL, LC_CTYPE, LANG).
TScriptCharset ScriptCharsetOfLocale();
// 2 when the bytes at p (avail of them) are one double-byte character of the set, else 0.
int ScriptCharLength(TScriptCharset cs, const unsigned char* p, size_t avail);

// Facts about the restore's target session, learnt before the script is read.
struct TScriptSessionStart {
    bool mariadb = true;
    unsigned long version = 0;  // 101119 for 10.11.19; 0 when unknown
    bool sqlModeKnown = false;
    std::string sqlMode;        // the session's sql_mode at connect
    std::string globalSqlMode;  // what "SET sql_mode = DEFAULT" gives
    TScriptCharset client = TScriptCharset::Plain;  // --default-character-set, else the locale's
};

enum class TTri { No, Yes, Unknown };

// One token of a statement as the server reads it.
struct TSqlToken {
    enum class TKind { Word, Quoted, String, Punct };
    TKind kind = TKind::Word;
    std::string text;  // unquoted; the character itself for Punct
    int64_t begin = 0;
    int64_t end = 0;
    char quote = 0;  // the quote of a Quoted or String token
    // Its text, or whether it is a string or a quoted name, depends on what is not known
    // (a backslash in a string while NO_BACKSLASH_ESCAPES is unknown, "..." while
    // ANSI_QUOTES is): no value may be taken from it.
    bool unsure = false;
    bool IsWord(const char* word) const;
    bool IsPunct(char c) const { return kind == TKind::Punct && text.size() == 1 && text[0] == c; }
};

class TScriptSessionState {
public:
    explicit TScriptSessionState(const TScriptSessionStart& start);

    TTri NoBackslashEscapes() const { return noBackslashEscapes_; }
    TTri AnsiQuotes() const { return ansiQuotes_; }
    // What the client knows of the session: a MariaDB server reports both flags with
    // every answer; another server reports only NO_BACKSLASH_ESCAPES.
    TTri ClientAnsiQuotes() const { return start_.mariadb ? ansiQuotes_ : TTri::No; }
    TScriptCharset ClientCharset() const { return client_; }
    TScriptCharset ServerCharset() const { return server_; }
    const TScriptSessionStart& Start() const { return start_; }

    // A SET statement the server runs now (tokens from the word SET on). False when it
    // changes a setting that decides the reading in a way that cannot be followed.
    bool ApplySet(const std::vector<TSqlToken>& tokens);
    // The client's "charset x" command: it switches itself and the session.
    void ApplyCharsetCommand(const std::string& name);
    // A statement that may change anything (CALL, EXECUTE ...).
    void Forget();
    // A statement that may assign user variables in ways not followed (":=", INTO @x).
    void ForgetUserVariables();
    // A SET that may or may not run now (in a routine's body): the user variables it
    // assigns are no longer known.
    void ForgetAssignedVariables(const std::vector<TSqlToken>& tokens);

private:
    struct TValue {
        bool known = false;
        std::string text;
    };
    // The value of an expression of a SET statement (tokens [b, e)); unknown unless it is a
    // literal, a name, DEFAULT, a user variable or a session variable followed here.
    TValue Evaluate(const std::vector<TSqlToken>& t, size_t b, size_t e, const std::string& variable) const;
    void SetSqlMode(const TValue& v);
    void SetServerCharset(const TValue& v);
    TValue SessionValue(const std::string& name) const;

    TScriptSessionStart start_;
    TTri noBackslashEscapes_ = TTri::Unknown;
    TTri ansiQuotes_ = TTri::Unknown;
    TValue sqlMode_;
    TValue serverCharsetName_;
    TScriptCharset client_;
    TScriptCharset server_;
    std::map<std::string, TValue> userVariables_;
    bool userVariablesKnown_ = true;
};
