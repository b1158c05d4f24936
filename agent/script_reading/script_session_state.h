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

// The reason a reading gives where the mysql program and the server could read apart.
inline constexpr const char* kScriptReadApart = "the mysql program and the server could read the script differently";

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

// The value of an expression as the server would compute it: unknown, NULL, or a text.
struct TScriptValue {
    bool known = false;
    bool null = false;  // a known NULL
    std::string text;
};

class TScriptSessionState {
public:
    explicit TScriptSessionState(const TScriptSessionStart& start);

    TTri NoBackslashEscapes() const { return noBackslashEscapes_; }
    TTri AnsiQuotes() const { return ansiQuotes_; }
    // Whether sql_mode holds the ORACLE combination.
    TTri OracleMode() const { return oracleMode_; }
    // What the client knows of the session: a MariaDB server reports both flags with
    // every answer; another server reports only NO_BACKSLASH_ESCAPES.
    TTri ClientAnsiQuotes() const { return start_.mariadb ? ansiQuotes_ : TTri::No; }
    TScriptCharset ClientCharset() const { return client_; }
    TScriptCharset ServerCharset() const { return server_; }
    const TScriptSessionStart& Start() const { return start_; }

    // The value of tokens [begin, end) as the server would compute it now. Known only for
    // string literals (adjacent ones joined, with an introducer or N), hexadecimal and bit
    // literals (0x41, X'41', 0b1, B'1', with an introducer or not), NULL, user variables,
    // @@sql_mode and @@character_set_client in any scope, and IFNULL, COALESCE, REPLACE,
    // CONCAT, CONCAT_WS, "( ... )" and "(SELECT ...)" of those. sql_mode's text is the
    // server's own form (@@sql_mode) on MariaDB 10.4 and later; elsewhere it is known only
    // as the server reported it at the start.
    TScriptValue Evaluate(const std::vector<TSqlToken>& tokens, size_t begin, size_t end) const;
    // The quoting flags an sql_mode text gives, as this server would take it; false when
    // it would refuse the text.
    bool QuotingOfMode(const std::string& text, bool& noBackslashEscapes, bool& ansiQuotes) const;

    // A SET statement the server runs now (tokens from the word SET on). All its values are
    // computed before any is assigned, and it changes nothing when one is refused: a value
    // that cannot be computed here, or that the server may refuse, leaves what the statement
    // assigns unknown. False when it changes a setting that decides the reading in a way
    // that cannot be followed.
    bool ApplySet(const std::vector<TSqlToken>& tokens);
    // The texts a user variable may hold that are not known for sure: those it held or was
    // given where a SET may or may not have run. Tokens [begin, end) must be "@name" alone.
    std::vector<std::string> PossibleTexts(const std::vector<TSqlToken>& tokens, size_t begin, size_t end) const;
    // A SELECT that assigns user variables ("SELECT ... INTO @a, @b"), run now or, with
    // `runs` false, perhaps (see ApplyMaybeSet). One without FROM (or FROM DUAL), WHERE or
    // the like gives each its value as SET does; any other leaves the user variables unknown.
    void ApplySelectInto(const std::vector<TSqlToken>& tokens, bool runs = true);
    // A SET that may or may not run now (in a branch of a compound statement run at once):
    // what it assigns (sql_mode, the session's character set, each user variable) is no
    // longer known; the rest stays known.
    void ApplyMaybeSet(const std::vector<TSqlToken>& tokens);
    // The client's "charset x" command: it switches itself and the session.
    void ApplyCharsetCommand(const std::string& name);
    // A statement that may change anything (EXECUTE, PREPARE ...).
    void Forget();
    // A CALL of a stored procedure: the server sets the caller's sql_mode and character
    // sets back when it returns; user variables and the global sql_mode stay as the
    // procedure left them.
    void ForgetAfterCall();
    // A statement that may assign user variables in ways not followed (":=", INTO @x).
    void ForgetUserVariables();
    // A SET that may or may not run now (in a routine's body): the user variables it
    // assigns are no longer known.
    void ForgetAssignedVariables(const std::vector<TSqlToken>& tokens);

private:
    // The sql_mode flags the reading and the evaluation depend on.
    struct TModeFlags {
        bool noBackslashEscapes = false;
        bool ansiQuotes = false;
        bool oracle = false;
        bool emptyStringIsNull = false;
        bool operator==(const TModeFlags&) const = default;
    };
    // A value, and what it stands for when it is a setting read unchanged: assigned back,
    // it gives that setting again even when its text is not known.
    struct TValue {
        enum class TOrigin { None, SqlMode, Charset };
        TScriptValue value;
        TOrigin origin = TOrigin::None;
        TModeFlags mode;
        TScriptCharset charset = TScriptCharset::Unknown;
        bool Sure() const { return value.known || origin != TOrigin::None; }
        bool operator==(const TValue& o) const;
    };
    // What one item of a SET assigns.
    struct TTarget {
        enum class TKind { None, UserVariable, SqlMode, GlobalSqlMode, Charset, Other, Unreadable };
        TKind kind = TKind::None;
        std::string name;       // of a user variable
        size_t valueBegin = 0;  // the value's tokens, up to the item's end
        bool names = false;     // SET NAMES or CHARACTER SET: the value is the name token
        bool collate = false;   // NAMES x COLLATE y
    };

    TValue EvaluateRange(const std::vector<TSqlToken>& t, size_t b, size_t e) const;
    TValue EvaluateOne(const std::vector<TSqlToken>& t, size_t& i, size_t e) const;
    TValue EvaluateCall(const std::string& name, const std::vector<TValue>& args) const;
    TValue SystemVariable(const std::string& scope, const std::string& name) const;
    TValue UserVariable(const std::string& name) const;
    TTarget ReadTarget(const std::vector<TSqlToken>& t, size_t b, size_t e) const;
    TValue Current(const TTarget& target) const;
    void Assign(const TTarget& target, const TValue& v);
    // The value an item gives its target, and whether the server surely takes it.
    TValue ItemValue(const std::vector<TSqlToken>& t, const TTarget& target, size_t e, bool& sure) const;
    TValue ModeOfValue(const TValue& v, bool& sure) const;
    TValue ModeOfText(const std::string& text, bool fromServer) const;
    // The user variables that ":=" or INTO assign inside tokens [b, e).
    void ForgetNestedAssignments(const std::vector<TSqlToken>& t, size_t b, size_t e);
    void SetSqlMode(const TValue& v);
    void SetServerCharset(const TValue& v);
    void SetUserVariable(const std::string& name, const TValue& v);
    // A user variable given v where that may not happen.
    void MaySet(const std::string& name, const TValue& v);

    TScriptSessionStart start_;
    TTri noBackslashEscapes_ = TTri::Unknown;
    TTri ansiQuotes_ = TTri::Unknown;
    TTri oracleMode_ = TTri::Unknown;
    TTri emptyStringIsNull_ = TTri::Unknown;
    TValue sqlMode_;
    TValue globalSqlMode_;
    TValue serverCharset_;
    TScriptCharset client_;
    TScriptCharset server_;
    // Those assigned since the start or since all were forgotten; the others are NULL while
    // userVariablesKnown_, else unknown.
    std::map<std::string, TValue> userVariables_;
    bool userVariablesKnown_ = true;
    // What each user variable may hold since it was last set for sure.
    std::map<std::string, std::vector<std::string>> possible_;
};
