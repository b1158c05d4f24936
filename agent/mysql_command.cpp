#include "mysql_command.h"

#include "mysql_client.h"
#include "dump_options.h"
#include "helpers.h"
#include "job_records.h"

std::vector<std::string> SplitCommandLine(const std::string& text)
{
    std::vector<std::string> args;
    std::string cur;
    bool inArg = false;
    bool quoted = false;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\\') {
            size_t n = 0;
            while (i < text.size() && text[i] == '\\') {
                ++n;
                ++i;
            }
            inArg = true;
            if (i < text.size() && text[i] == '"') {
                cur.append(n / 2, '\\');
                if (n % 2) {
                    cur += '"';
                    ++i;
                }
                // An even run leaves the quote to toggle below.
            } else {
                cur.append(n, '\\');
            }
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            inArg = true;
            ++i;
            continue;
        }
        if ((c == ' ' || c == '\t' || c == '\r' || c == '\n') && !quoted) {
            if (inArg)
                args.push_back(cur);
            cur.clear();
            inArg = false;
            ++i;
            continue;
        }
        cur += c;
        inArg = true;
        ++i;
    }
    if (inArg)
        args.push_back(cur);
    return args;
}

std::string QuoteOptionFileValue(const std::string& value)
{
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c; break;
        }
    }
    out += '"';
    return out;
}

void TMySqlCommand::AppendSwitches(const std::string& switchText)
{
    text_ += switchText;
    for (std::string& a : SplitCommandLine(switchText))
        switches_.push_back(std::move(a));
}

void TMySqlCommand::AppendNames(const std::vector<std::string>& names, const std::string& shown)
{
    text_ += shown;
    names_.insert(names_.end(), names.begin(), names.end());
}

std::vector<std::string> TMySqlCommand::Arguments() const
{
    std::vector<std::string> args = login_;
    args.insert(args.end(), switches_.begin(), switches_.end());
    if (!names_.empty()) {
        args.push_back("--");
        args.insert(args.end(), names_.begin(), names_.end());
    }
    return args;
}

std::string TMySqlCommand::OptionFileText() const
{
    std::string text;
    if (!password_.empty())
        text = "[client]\npassword=" + QuoteOptionFileValue(password_) + "\n";
    // The mysql client takes a connect time-out (mysqldump has none: the runner limits
    // its silence instead). Its own group, which mysqldump does not read.
    if (program_ == "mysql" && connectTimeout_ > 0)
        text += "[mysql]\nconnect-timeout=" + std::to_string(connectTimeout_) + "\n";
    return text;
}

void TMySqlCommand::SetLogin(const std::string& host, const std::string& user, const std::string& password,
                             int port)
{
    password_ = password;
    host_ = host;
    user_ = user;
    port_ = port;
    connectTimeout_ = DefaultMySqlTimeouts().connect;
    // Each value is one "--name=value" argument: an empty or dash-led value cannot swallow
    // the next argument or become an option of its own.
    if (!host.empty())
        login_.push_back("--host=" + host);
    if (!user.empty())
        login_.push_back("--user=" + user);
    if (port > 0)
        login_.push_back("--port=" + std::to_string(port));
}

void TMySqlCommand::SetSsl(const std::string& key, const std::string& cert, const std::string& ca,
                           const std::string& caPath, const std::string& cipher)
{
    ssl_ = true;
    sslKey_ = key;
    sslCert_ = cert;
    sslCa_ = ca;
    sslCaPath_ = caPath;
    sslCipher_ = cipher;
    login_.push_back("--ssl");
    if (!key.empty())
        login_.push_back("--ssl-key=" + key);
    if (!cert.empty())
        login_.push_back("--ssl-cert=" + cert);
    if (!ca.empty())
        login_.push_back("--ssl-ca=" + ca);
    if (!caPath.empty())
        login_.push_back("--ssl-capath=" + caPath);
    if (!cipher.empty())
        login_.push_back("--ssl-cipher=" + cipher);
    // As the connections of the agent itself: with a CA the server must prove who it is.
    if (!ca.empty() || !caPath.empty())
        login_.push_back("--ssl-verify-server-cert");
}

MYSQL_CONN_INFO TMySqlCommand::ConnInfo() const
{
    MYSQL_CONN_INFO info;
    info.host = host_;
    info.user = user_;
    info.password = password_;
    info.port = port_;
    info.use_ssl = ssl_;
    info.ssl_key = sslKey_;
    info.ssl_cert = sslCert_;
    info.ssl_ca = sslCa_;
    info.ssl_capath = sslCaPath_;
    info.ssl_cipher = sslCipher_;
    return info;
}

namespace {

// "<program> -h%s -u%s [-p******] -P%d", the password masked.
std::string LoginText(const char* program, const std::string& host, const std::string& user,
                      const std::string& password, int port)
{
    return Format("%s -h%s -u%s%s -P%d", program, host.c_str(), user.c_str(),
                  password.empty() ? "" : (std::string(" -p") + TMySqlCommand::kMaskedPassword).c_str(), port);
}

}  // namespace

TMySqlCommand MakeDumpCommand(const std::string& host, const std::string& user, const std::string& password,
                              int port)
{
    TMySqlCommand cmd("mysqldump");
    cmd.SetLogin(host, user, password, port);
    // Without a password the classic form ends with a blank, with one it does not.
    cmd.SetText(LoginText("mysqldump", host, user, password, port) + (password.empty() ? " " : ""));
    return cmd;
}

TMySqlCommand MakeClientCommand(const std::string& host, const std::string& user, const std::string& password,
                                int port, const std::string& charsetSwitch, const std::string& database,
                                TClientInput input)
{
    TMySqlCommand cmd("mysql");
    cmd.SetLogin(host, user, password, port);
    cmd.SetText(LoginText("mysql", host, user, password, port));
    // Without --comments the client strips the comments out of routine and trigger bodies.
    // --binary-mode: a dump's text is SQL for the server and nothing else, kept byte for
    // byte; the client's own commands in it (\u, \r, \., \!) would reach other databases,
    // servers or files. A script is read as the client reads a file, its commands refused
    // by the restore before it is fed.
    cmd.AppendSwitches(input == TClientInput::Dump ? " --comments --binary-mode " : " --comments ");
    cmd.AppendSwitches(charsetSwitch);
    cmd.AppendNames(database.empty() ? std::vector<std::string>{} : std::vector<std::string>{database}, " " + database);
    return cmd;
}

namespace {

void AddServerSsl(TMySqlCommand& cmd, const TtblServer& s)
{
    if (s.sslconn == 1)
        cmd.SetSsl(s.key_path, s.cert_path, s.ca_path, s.pem_path, s.cipher);
}

}  // namespace

TMySqlCommand build_dump_command(const TtblServer& s)
{
    TMySqlCommand cmd = MakeDumpCommand(s.dbhost, s.dbuser, s.dbpwd, s.port);
    AddServerSsl(cmd, s);
    return cmd;
}

TMySqlCommand build_client_command(const TtblServer& s, const std::string& charsetSwitch, const std::string& database,
                                   TClientInput input)
{
    TMySqlCommand cmd = MakeClientCommand(s.dbhost, s.dbuser, s.dbpwd, s.port, charsetSwitch, database, input);
    AddServerSsl(cmd, s);
    return cmd;
}

TDumpCommands MakeDumpCommands(const TMySqlCommand& base, int optionMask, int packetSize, int netBufferLength,
                               const std::string& extraOptions)
{
    TDumpCommands commands{base, base};
    commands.database.AppendSwitches(build_dump_options(optionMask, packetSize, netBufferLength, TDumpScope::Database));
    commands.table.AppendSwitches(build_dump_options(optionMask, packetSize, netBufferLength, TDumpScope::Table));
    commands.database.AppendSwitches(extraOptions);
    commands.table.AppendSwitches(extraOptions);
    return commands;
}
