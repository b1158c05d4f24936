/*
 * Runs a Python SMTP server script as a child process for one test and reads back the mail it
 * stores. Start turns the options into a command line, puts any password in a private file, and
 * has openssl make a certificate when STARTTLS is wanted. It then spawns the script with pipes on
 * its standard input and output and waits for a "PORT n" line. Stop closes the input pipe and
 * waits for the child, escalating to signals. Messages reads one store folder per mail and builds
 * SmtpReceivedMail values, whose header lookups are defined here too.
 */
#include "smtp_server.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// posix_spawnp is handed this so the server inherits the test's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The Debian package installs aiosmtpd for the system interpreter, which a pyenv or
// venv python3 first on PATH would not see.
std::string PythonProgram()
{
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Splits on '\n', dropping only an empty last line. For example, "a\nb\n" gives {"a","b"},
// "a\n\nb" gives {"a","","b"}, and "" gives no lines.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::vector<std::string> SmtpReceivedMail::HeaderValues(const std::string& name) const
{
    std::vector<std::string> values;
    for (const std::string& line : headers) {
        // A line matches only when its first ": " comes right after a name of exactly that length,
        // compared without case. With name "to", "To: x" matches, but "Tox: y" does not, and
        // neither does "To:x", which has no space.
        size_t colon = line.find(": ");
        if (colon != std::string::npos && colon == name.size() &&
            strncasecmp(line.c_str(), name.c_str(), name.size()) == 0)
            values.push_back(line.substr(colon + 2));
    }
    return values;
}

std::string SmtpReceivedMail::Header(const std::string& name) const
{
    std::vector<std::string> values = HeaderValues(name);
    return values.empty() ? std::string() : values.front();
}

SmtpTestServer::SmtpTestServer() : SmtpTestServer(Options{}) {}

SmtpTestServer::SmtpTestServer(const Options& options)
{
    // Stop is called here because no destructor runs for an object whose constructor throws, and
    // Start may throw after the pipes or the child already exist.
    try {
        Start(options);
    } catch (...) {
        Stop();
        throw;
    }
}

SmtpTestServer::~SmtpTestServer()
{
    Stop();
}

void SmtpTestServer::Start(const Options& options)
{
    // dir_ is a fresh temporary directory, so each server's store starts empty.
    fs::create_directory(dir_.File("store"));
    std::vector<std::string> argv = {PythonProgram(), std::string(VANDREL_SOURCE_DIR) + "/tests/support/smtp_server.py",
                                     "--store", dir_.File("store")};
    // Each refusal becomes a single argv entry such as --refuse=x@y=551 User not local, so the
    // spaces in the reply need no quoting.
    for (const auto& [address, reply] : options.refuse)
        argv.push_back("--refuse=" + address + "=" + reply);
    if (!options.user.empty()) {
        // The password goes through a file, never the command line.
        WriteFileText(dir_.File("password"), options.password);
        chmod(dir_.File("password").c_str(), 0600);
        argv.insert(argv.end(), {"--user", options.user, "--password-file", dir_.File("password")});
    }
    if (options.startTls) {
        // The certificate is written to CaFile(), so the file clients are told to trust is the one
        // the server serves.
        CommandResult made = RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                         "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                                         "-keyout", dir_.File("key.pem"), "-out", CaFile()});
        if (made.exitCode != 0)
            throw std::runtime_error("openssl could not make the test certificate: " + made.output);
        argv.insert(argv.end(), {"--cert", CaFile(), "--key", dir_.File("key.pem"), "--starttls"});
    }

    // in feeds the child's standard input and out carries its standard output. Both are O_CLOEXEC
    // so the parent's ends do not leak into spawned programs. The dup2 onto descriptors 0 and 1
    // gives the child copies without that flag.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Standard error goes to server.log, which is quoted in the start failure message below.
    posix_spawn_file_actions_addopen(&actions, 2, dir_.File("server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends so that reading out[0] sees end of file if the child
    // dies. It keeps in[1], because closing that is how Stop ends the server.
    close(in[0]);
    close(out[1]);
    stdinFd_ = in[1];
    if (rc != 0) {
        // With pid_ at -1, the Stop call in the constructor's catch only closes stdinFd_.
        pid_ = -1;
        close(out[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }

    // Wait for "PORT n"; the bound is only a guard against a hung start.
    std::string line;
    char c;
    pollfd fd = {out[0], POLLIN, 0};
    // Reads one byte at a time so nothing past the first newline is taken from the pipe. A
    // 60-second silence, end of file or error leaves a partial line, which the check below
    // rejects.
    while (line.find('\n') == std::string::npos) {
        if (poll(&fd, 1, 60000) <= 0 || read(out[0], &c, 1) != 1)
            break;
        line += c;
    }
    close(out[0]);
    // For "PORT 2525\n", atoi yields 2525. A missing prefix or a result of 0 or less throws with
    // the server's log.
    if (line.rfind("PORT ", 0) != 0 || (port_ = std::atoi(line.c_str() + 5)) <= 0)
        throw std::runtime_error("the SMTP test server did not start: " + ReadFileText(dir_.File("server.log")));
}

void SmtpTestServer::Stop()
{
    if (stdinFd_ >= 0) {
        close(stdinFd_);  // the server ends when its input closes
        stdinFd_ = -1;
    }
    if (pid_ <= 0)
        return;
    int status;
    // Checks every 10 ms. The child gets about 5 s to exit after its input closes, then SIGTERM,
    // then about 5 s more before SIGKILL. The final blocking wait reaps the child.
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        if (i == 500)
            kill(pid_, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::vector<SmtpReceivedMail> SmtpTestServer::Messages() const
{
    std::vector<fs::path> folders;
    // Entries with a .tmp extension are skipped, and the order returned is the sort order of the
    // folder names.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_.File("store")))
        if (entry.path().extension() != ".tmp")
            folders.push_back(entry.path());
    std::sort(folders.begin(), folders.end());
    std::vector<SmtpReceivedMail> mails;
    for (const fs::path& folder : folders) {
        // A missing file reads as empty text, so a mail sent without AUTH gets an empty login.
        auto file = [&](const std::string& name) { return ReadFileText((folder / name).string()); };
        SmtpReceivedMail mail;
        mail.sender = file("sender");
        mail.recipients = SplitLines(file("recipients"));
        mail.login = file("login");
        mail.data = file("data");
        mail.headers = SplitLines(file("headers"));
        mail.defects = file("defects");
        // Parts are read as 0, 1, 2 and so on, until the first index with no .type file, so a gap
        // ends the list.
        for (int i = 0; fs::exists(folder / "parts" / (std::to_string(i) + ".type")); ++i) {
            std::string base = "parts/" + std::to_string(i);
            mail.parts.push_back({file(base + ".type"), file(base + ".name"), file(base + ".data")});
        }
        mails.push_back(std::move(mail));
    }
    return mails;
}
