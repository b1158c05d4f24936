#pragma once
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "test_support.h"

// One leaf part of a received message, as Python's mail parser decoded it.
struct SmtpReceivedPart {
    std::string contentType;  // "text/plain", lower case
    std::string fileName;     // empty for parts that are no attachment
    std::string content;      // transfer encoding undone
};

// One message the test server accepted.
struct SmtpReceivedMail {
    std::string sender;                   // envelope MAIL FROM
    std::vector<std::string> recipients;  // envelope RCPT TO, in order
    std::string login;                    // authenticated user, empty without AUTH
    std::string data;                     // the raw message as received
    std::vector<std::string> headers;     // "Name: value", decoded and unfolded, in order
    std::vector<SmtpReceivedPart> parts;
    std::string defects;                  // what the parser found malformed; empty when sound

    // Values of every top-level header of that name (any letter case).
    std::vector<std::string> HeaderValues(const std::string& name) const;
    // The first value, or "" when the header is missing.
    std::string Header(const std::string& name) const;
};

// A real SMTP server (python3 aiosmtpd) on 127.0.0.1 and a free port, for one test.
// Starts in the constructor (throws std::runtime_error when it cannot) and stops in the
// destructor; it also ends by itself when the test process dies.
class SmtpTestServer {
public:
    struct Options {
        std::string user;      // non-empty: AUTH LOGIN/PLAIN with user/password is required
        std::string password;
        std::map<std::string, std::string> refuse;  // recipient -> reply, e.g. "551 User not local"
        bool startTls = false; // STARTTLS required; certificate self-signed for 127.0.0.1
    };

    SmtpTestServer();
    explicit SmtpTestServer(const Options& options);
    ~SmtpTestServer();
    SmtpTestServer(const SmtpTestServer&) = delete;
    SmtpTestServer& operator=(const SmtpTestServer&) = delete;

    int Port() const { return port_; }
    // The server's certificate, for the client to trust (startTls only).
    std::string CaFile() const { return dir_.File("cert.pem"); }
    // Every message accepted so far, in arrival order.
    std::vector<SmtpReceivedMail> Messages() const;

private:
    void Start(const Options& options);
    void Stop();
    TempDir dir_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int port_ = 0;
};
