#pragma once
#include <string>
#include <vector>

class TtblServer;
struct MYSQL_CONN_INFO;

// A command for one of the MySQL programs (mysqldump, mysql), kept in two forms:
// - what runs: an argument vector (never a shell line). The password is not part of it: the
//   runner writes it into a private option file that the program reads first;
// - what is shown: the classic one-line command text with the password masked. This is the
//   only form that reaches report lines, the agent log or mails.
class TMySqlCommand {
public:
    // The masked stand-in for a password in the shown text.
    static constexpr const char* kMaskedPassword = "******";

    TMySqlCommand() = default;
    explicit TMySqlCommand(std::string program) : program_(std::move(program)) {}

    const std::string& Program() const { return program_; }
    const std::string& Password() const { return password_; }
    // The shown form (password masked).
    const std::string& Text() const { return text_; }

    // Switch text as it would stand on a command line (" --opt --x=\"a b\""): the text is
    // appended to the shown form as it stands, and split into arguments by the usual
    // command-line rules (blanks separate, double quotes group and are removed).
    void AppendSwitches(const std::string& switchText);

    // Names (database, table) placed after the options and after "--", so that no name
    // can be taken for an option; `shown` is what the shown form gets for them.
    void AppendNames(const std::vector<std::string>& names, const std::string& shown);

    // The arguments after the program name and the option-file argument, in order.
    std::vector<std::string> Arguments() const;

    // Contents of the option file that carries the password and, for mysql, the connect
    // time-out ("" when there is neither).
    std::string OptionFileText() const;

    // The same login for the agent's own connection to the server (asking whether it
    // answers at all); the time limits are the connections' defaults.
    MYSQL_CONN_INFO ConnInfo() const;

    // Set up by the builders below.
    void SetLogin(const std::string& host, const std::string& user, const std::string& password, int port);
    void SetSsl(const std::string& key, const std::string& cert, const std::string& ca,
                const std::string& caPath, const std::string& cipher);
    void SetText(std::string text) { text_ = std::move(text); }

private:
    std::string program_;
    std::string password_;
    std::string text_;
    int connectTimeout_ = 0;             // seconds, from the connections' settings
    std::string host_, user_;
    int port_ = 0;
    bool ssl_ = false;
    std::string sslKey_, sslCert_, sslCa_, sslCaPath_, sslCipher_;
    std::vector<std::string> login_;     // --host, --user, --port, SSL switches
    std::vector<std::string> switches_;  // options, in order
    std::vector<std::string> names_;     // after "--"
};

// Splits a command-line text into arguments: blanks and tabs separate, double quotes group
// (and are removed), a backslash run before a quote follows the usual rules.
std::vector<std::string> SplitCommandLine(const std::string& text);

// The start of a mysqldump command for a server. Shown form: "mysqldump -h%s -u%s -P%d "
// without a password, "mysqldump -h%s -u%s -p****** -P%d" with one (no blank at the end).
TMySqlCommand MakeDumpCommand(const std::string& host, const std::string& user,
                              const std::string& password, int port);

// What a mysql client is fed: mysqldump's output as it comes (a synchronization), which
// the client takes byte for byte and as SQL alone ("--binary-mode"); or a script from a
// file (a restore), which it reads as from a file of its own ("\r\n" lines), after the
// restore has read the script as the client will and refused its commands.
enum class TClientInput { Dump, Script };

// A mysql client command for a server, a character-set switch (empty or
// " --default-character-set=\"name\"") and a target database. Shown form:
// "mysql -h%s -u%s [-p******] -P%d --comments [--binary-mode ]%s %s".
TMySqlCommand MakeClientCommand(const std::string& host, const std::string& user,
                                const std::string& password, int port,
                                const std::string& charsetSwitch, const std::string& database,
                                TClientInput input = TClientInput::Dump);

// The same for a server record, with its SSL settings when sslconn is 1: the base command
// of every dump, and the client command of a restore or a synchronisation.
TMySqlCommand build_dump_command(const TtblServer& server);
TMySqlCommand build_client_command(const TtblServer& server, const std::string& charsetSwitch,
                                   const std::string& database, TClientInput input = TClientInput::Dump);

// The start of a job's mysqldump commands, one for each kind of run: they differ in what
// holds the tables of a whole database to one moment.
struct TDumpCommands {
    TMySqlCommand database;  // one run dumps a database
    TMySqlCommand table;     // one run dumps one table
    const TMySqlCommand& ForTable(bool tableLevel) const { return tableLevel ? table : database; }
};

// `base` (login, content and character-set switches), then the switches of the job's
// options for each kind of run, then the job's extra options, which come last so that
// they can undo any of ours.
TDumpCommands MakeDumpCommands(const TMySqlCommand& base, int optionMask, int packetSize, int netBufferLength,
                               const std::string& extraOptions);

// Escapes a value for a double-quoted option-file value.
std::string QuoteOptionFileValue(const std::string& value);
