/*
 * Exercises the C mail library end to end against SmtpTestServer, which listens on loopback and
 * records what it receives. SendMail builds a message with header, body and optional attachment,
 * then creates a sender, connects, sends and disconnects. It gathers the connect and send results
 * and the last error text into an Outcome. Tests compare the server's recorded envelope, headers,
 * parts and login with what was sent, or look for an expected reply or message in the error text.
 */
#include "mail_sender.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "smtp_server.h"
#include "test_support.h"

namespace {

// Settings for set_mail_sender_account_info; a non-empty caFile is also passed to
// set_mail_sender_ca_file.
struct Account {
    bool auth = false;
    bool ssl = false;
    std::string user;
    std::string password;
    std::string caFile;
};

// Defaults give one sender, one recipient, a subject and a short body, so each test sets only the
// fields it is about.
struct Mail {
    std::string sender = "backup@example.com";
    std::string to = "alice@example.com";
    std::string cc;
    std::string subject = "Nightly";
    std::string body = "Job Name     : Nightly\r\n";
    std::string attachment;  // path, none when empty
};

// connected and sent mirror the two library calls; error holds the text the library left in the
// buffer.
struct Outcome {
    bool connected = false;
    bool sent = false;
    std::string error;
};

// Drives the library the way the agent does: header, body, attachment, connect, send,
// disconnect.
Outcome SendMail(int port, const Mail& mail, const Account& account = {}, const std::string& server = "127.0.0.1")
{
    Outcome outcome;
    // The buffer starts zeroed, so error reads as empty when no call writes to it.
    char error[kMailErrorSize] = {};
    mail_message* message = create_mail_message();
    set_mail_message_header(message, mail.sender.c_str(), mail.to.c_str(), mail.cc.c_str(), mail.subject.c_str());
    set_mail_message_body(message, mail.body.c_str());
    // A bad attachment returns before any sender is made, so connected stays false.
    if (!mail.attachment.empty() && !set_mail_message_attachment(message, mail.attachment.c_str(), error)) {
        outcome.error = error;
        free_mail_message(message);
        return outcome;
    }
    mail_sender* sender = create_mail_sender();
    set_mail_sender_server(sender, server.c_str(), port);
    set_mail_sender_account_info(sender, account.auth, account.ssl, account.user.c_str(), account.password.c_str());
    if (!account.caFile.empty())
        set_mail_sender_ca_file(sender, account.caFile.c_str());
    // Sending is tried only after a successful connect, so a connect failure leaves sent false and
    // keeps the connect error.
    outcome.connected = mail_sender_connect(sender, error) != 0;
    if (outcome.connected)
        outcome.sent = mail_sender_send(sender, message, error) != 0;
    if (outcome.sent) {
        // Disconnect is checked only after a successful send, and must return 1.
        EXPECT_EQ(mail_sender_disconnect(sender, error), 1);
    }
    // Copied on success too, so error holds the latest text the library wrote, if any.
    outcome.error = error;
    free_mail_sender(sender);
    free_mail_message(message);
    return outcome;
}

// A port on loopback that nothing listens on.
int DeadPort()
{
    // The address is zero-filled, so it asks for port 0 and the system picks a free one.
    // getsockname reads that port back, and the socket is closed without listening, so a connect
    // to it is refused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace

TEST(MailSender, MessageArrivesWithEnvelopeHeadersBodyAndAttachment)
{
    SmtpTestServer server;
    TempDir dir;
    std::string report;
    // Multiplying by 7, which shares no factor with 256, visits every byte value. 4096 bytes plus
    // "end" make 4099, one more than a multiple of 3, so the encoder's last group is partial.
    for (int i = 0; i < 4096; ++i)
        report += static_cast<char>(i * 7 % 256);  // every byte value, not a multiple of 3 long
    report += "end";
    std::string path = dir.File("Nightly_[2024_05_01_02_00_00].txt");
    WriteFileText(path, report);

    Mail mail;
    mail.sender = "Vandrel Agent <backup@example.com>";
    // Mixed and doubled separators, a quoted display name holding a comma, and one address
    // repeated in upper case show the envelope getting each address once, while the To and Cc
    // headers keep every address as written, joined by comma and space.
    mail.to = "alice@example.com; \"Smith, Bob\" <bob@example.com>";
    // Separators mixed and doubled, an address twice (one RCPT), enough to fold the header.
    mail.cc = "carol@example.com,dave@example.com;;erin@example.com, frank@example.com,"
              "grace@example.com;heidi@example.com;ALICE@example.com";
    mail.subject = "Nightly Job Report (2024-05-01 02:00:00 , Succeeded)";
    // A line holding a lone dot must not end the DATA phase.
    mail.body = "Job Name     : Nightly\r\n.\r\n..two dots\r\nStatus       : [Succeeded]\r\n";
    mail.attachment = path;
    Outcome outcome = SendMail(server.Port(), mail);
    ASSERT_TRUE(outcome.sent) << outcome.error;

    std::vector<SmtpReceivedMail> mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    const SmtpReceivedMail& got = mails[0];
    EXPECT_EQ(got.defects, "");
    // The envelope sender is the bare address, without the display name.
    EXPECT_EQ(got.sender, "backup@example.com");
    // RCPT order follows To, then Cc, and the upper-case repeat is not sent again, so duplicates
    // are found without regard to case.
    EXPECT_EQ(got.recipients, (std::vector<std::string>{"alice@example.com", "bob@example.com", "carol@example.com",
                                                        "dave@example.com", "erin@example.com", "frank@example.com",
                                                        "grace@example.com", "heidi@example.com"}));
    // No login is recorded, since the default account has auth off.
    EXPECT_EQ(got.login, "");
    EXPECT_EQ(got.Header("From"), "Vandrel Agent <backup@example.com>");
    EXPECT_EQ(got.Header("To"), "alice@example.com, \"Smith, Bob\" <bob@example.com>");
    EXPECT_EQ(got.Header("Cc"), "carol@example.com, dave@example.com, erin@example.com, frank@example.com, "
                                "grace@example.com, heidi@example.com, ALICE@example.com");
    EXPECT_EQ(got.Header("Subject"), mail.subject);
    EXPECT_NE(got.Header("Date"), "");
    EXPECT_NE(got.Header("Message-ID").find("@example.com>"), std::string::npos);
    ASSERT_EQ(got.parts.size(), 2u);
    EXPECT_EQ(got.parts[0].contentType, "text/plain");
    EXPECT_EQ(got.parts[0].fileName, "");
    // The lone-dot and two-dot lines come back unchanged, so the body was neither cut short nor
    // altered by dot handling.
    EXPECT_EQ(got.parts[0].content, mail.body);
    EXPECT_EQ(got.parts[1].fileName, "Nightly_[2024_05_01_02_00_00].txt");
    // Every byte of the binary attachment arrives intact.
    EXPECT_EQ(got.parts[1].content, report);
}

TEST(MailSender, NonAsciiSubjectBodyAndFileNameSurvive)
{
    SmtpTestServer server;
    TempDir dir;
    // The attachment name holds non-ASCII letters and must come back as the same UTF-8 text.
    std::string path = dir.File("Größe_[täglich].log");
    WriteFileText(path, "Zeile 1\r\nZeile 2 äöü\r\n");

    Mail mail;
    // The subject holds non-ASCII text and is long enough to need folding, yet must arrive equal
    // to the input.
    mail.subject = "Sicherung „Kunden“ – Größe geprüft ✓ und noch ein recht langer Text, der umbrochen wird";
    mail.body = "Datenbank: Müller\r\n" + std::string(1200, 'x') + "\r\n";  // also a line too long for SMTP
    mail.attachment = path;
    Outcome outcome = SendMail(server.Port(), mail);
    ASSERT_TRUE(outcome.sent) << outcome.error;

    std::vector<SmtpReceivedMail> mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].defects, "");
    EXPECT_EQ(mails[0].Header("Subject"), mail.subject);
    ASSERT_EQ(mails[0].parts.size(), 2u);
    EXPECT_EQ(mails[0].parts[0].content, mail.body);
    EXPECT_EQ(mails[0].parts[1].fileName, "Größe_[täglich].log");
    EXPECT_EQ(mails[0].parts[1].content, "Zeile 1\r\nZeile 2 äöü\r\n");
}

// Each case pairs a server that does or does not want a login with an account. It checks whether
// connect and send succeed, which reply code is in the error, and which login the server recorded.
TEST(MailSender, Authentication)
{
    struct Case {
        const char* name;
        bool serverAuth;
        Account account;
        bool connects;
        bool sends;
        const char* errorPart;
    };
    const Case cases[] = {
        {"no auth anywhere", false, {}, true, true, ""},
        {"right password", true, {true, false, "agent", "s3cret pass;'\"", ""}, true, true, ""},
        {"wrong password", true, {true, false, "agent", "wrong", ""}, false, false, "535"},
        {"wrong user", true, {true, false, "nobody", "s3cret pass;'\"", ""}, false, false, "535"},
        {"server wants auth, account has none", true, {}, true, false, "530"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpTestServer::Options options;
        if (c.serverAuth) {
            options.user = "agent";
            options.password = "s3cret pass;'\"";
        }
        SmtpTestServer server(options);
        Outcome outcome = SendMail(server.Port(), Mail{}, c.account);
        EXPECT_EQ(outcome.connected, c.connects) << outcome.error;
        EXPECT_EQ(outcome.sent, c.sends) << outcome.error;
        // An empty errorPart is found at position 0 of any text, so for the succeeding cases this
        // check always passes.
        EXPECT_NE(outcome.error.find(c.errorPart), std::string::npos) << outcome.error;
        std::vector<SmtpReceivedMail> mails = server.Messages();
        ASSERT_EQ(mails.size(), c.sends ? 1u : 0u);
        if (c.sends) {
            EXPECT_EQ(mails[0].login, c.serverAuth ? "agent" : "");
        }
        // The password never shows in an error text.
        EXPECT_EQ(outcome.error.find(c.account.password.empty() ? "\x01" : c.account.password), std::string::npos);
    }
}

TEST(MailSender, RefusedRecipientReturnsTheServersReply)
{
    SmtpTestServer::Options options;
    // The refused address is a Cc; the server's full reply must reach the error, and nothing must
    // be delivered.
    options.refuse["backup@example.com"] = "551 User not local; please try <forward-path>";
    SmtpTestServer server(options);
    Mail mail;
    mail.to = "alice@example.com";
    mail.cc = "backup@example.com";
    Outcome outcome = SendMail(server.Port(), mail);
    EXPECT_TRUE(outcome.connected);
    EXPECT_FALSE(outcome.sent);
    EXPECT_NE(outcome.error.find("551 User not local; please try <forward-path>"), std::string::npos)
        << outcome.error;
    EXPECT_TRUE(server.Messages().empty());
}

// Each case sets one unusable server, port or attachment and expects a readable message. The
// attachment cases fail in set_mail_message_attachment, before SendMail creates a sender, so their
// dead port is never dialled.
TEST(MailSender, UnusableSettingsFailWithAClearText)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string server;
        int port;
        Mail mail;
        const char* errorPart;
    };
    Mail noRecipient;
    noRecipient.to = " ; ,";
    Mail noSender;
    noSender.sender = "";
    Mail missingAttachment;
    missingAttachment.attachment = dir.File("gone.txt");
    Mail folderAttachment;
    folderAttachment.attachment = dir.Path();
    const Case cases[] = {
        {"dead port", "127.0.0.1", DeadPort(), Mail{}, "Failed to connect to 127.0.0.1"},
        {"empty server", " ", 25, Mail{}, "No SMTP server given"},
        {"server name with URL parts", "evil.example/x?y#z", 25, Mail{}, "Invalid SMTP server name: evil.example/x?y#z"},
        {"port out of range", "127.0.0.1", 70000, Mail{}, "Invalid port number: 70000"},
        {"missing attachment", "127.0.0.1", DeadPort(), missingAttachment, "Cannot read the attachment"},
        {"folder as attachment", "127.0.0.1", DeadPort(), folderAttachment, "not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = SendMail(c.port, c.mail, {}, c.server);
        EXPECT_FALSE(outcome.sent);
        EXPECT_NE(outcome.error.find(c.errorPart), std::string::npos) << outcome.error;
    }

    // Address faults are found before any connection is made.
    SmtpTestServer server;
    // Connect succeeds here; the empty sender, or a recipient list of nothing but separators,
    // makes only the send fail, with a fixed message.
    for (const Mail& mail : {noRecipient, noSender}) {
        Outcome outcome = SendMail(server.Port(), mail);
        EXPECT_TRUE(outcome.connected);
        EXPECT_FALSE(outcome.sent);
        EXPECT_EQ(outcome.error, mail.sender.empty() ? "No sender address" : "No recipient address");
    }
}

// Line breaks inside the subject and sender name are flattened, so they add no header, recipient
// or body text. The subject arrives as a single line.
TEST(MailSender, LineBreaksCannotAddHeadersOrRecipients)
{
    SmtpTestServer server;
    Mail mail;
    mail.subject = "Nightly\r\nBcc: eve@evil.example\r\n\r\nforged body";
    mail.sender = "Agent\r\nBcc: eve@evil.example <backup@example.com>";
    Outcome outcome = SendMail(server.Port(), mail);
    ASSERT_TRUE(outcome.sent) << outcome.error;
    std::vector<SmtpReceivedMail> mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"alice@example.com"});
    EXPECT_TRUE(mails[0].HeaderValues("Bcc").empty());
    // The double line break before the last words becomes one space, not two.
    EXPECT_EQ(mails[0].HeaderValues("Subject"),
              std::vector<std::string>{"Nightly Bcc: eve@evil.example forged body"});
    // One part only, so the text after the breaks did not become a body.
    EXPECT_EQ(mails[0].parts.size(), 1u);
    EXPECT_EQ(mails[0].parts[0].content, mail.body);

    // In a recipient list the broken line leaves an address that cannot be sent to.
    mail = Mail{};
    // In an address list the break is not flattened; the leftover text is refused as an address,
    // and the server receives nothing new.
    mail.to = "alice@example.com\r\nBcc: eve@evil.example";
    outcome = SendMail(server.Port(), mail);
    EXPECT_FALSE(outcome.sent);
    EXPECT_NE(outcome.error.find("Invalid recipient address"), std::string::npos) << outcome.error;
    EXPECT_EQ(server.Messages().size(), 1u);
}

TEST(MailSender, StartTlsVerifiesTheServerCertificate)
{
    SmtpTestServer::Options options;
    options.startTls = true;
    options.user = "agent";
    options.password = "pw";
    // The server offers STARTTLS with a certificate checked against the file from CaFile, and
    // demands a login.
    SmtpTestServer server(options);

    Account trusted{true, true, "agent", "pw", server.CaFile()};
    Outcome outcome = SendMail(server.Port(), Mail{}, trusted);
    EXPECT_TRUE(outcome.sent) << outcome.error;

    // With no CA file the certificate is not trusted, so connect fails with an error naming the
    // certificate.
    Account untrusted{true, true, "agent", "pw", ""};
    outcome = SendMail(server.Port(), Mail{}, untrusted);
    EXPECT_FALSE(outcome.connected);
    EXPECT_NE(outcome.error.find("certificate"), std::string::npos) << outcome.error;

    // Without SSL the account does not speak TLS, and the server insists on it.
    Account plain{true, false, "agent", "pw", ""};
    // An account without SSL stays in plain text, and the server refuses it with 530.
    outcome = SendMail(server.Port(), Mail{}, plain);
    EXPECT_FALSE(outcome.sent);
    EXPECT_NE(outcome.error.find("530"), std::string::npos) << outcome.error;

    // Only the first of the three attempts delivered a mail.
    EXPECT_EQ(server.Messages().size(), 1u);
}

TEST(MailSender, AccountTestSendsATestMailAndReportsTheReply)
{
    SmtpTestServer::Options options;
    options.user = "agent";
    options.password = "pw";
    options.refuse["nobody@example.com"] = "550 No such user here";
    SmtpTestServer server(options);

    std::string outcome;
    // open_mail_test connects, sends a fixed test mail and writes an outcome text into the string.
    // It returns 1 on success and 0 on failure, and on success the text holds the server's 250
    // reply.
    EXPECT_EQ(open_mail_test("127.0.0.1", server.Port(), 2, 0, "agent", "pw", "alice@example.com", "",
                             "backup@example.com", &outcome),
              1);
    EXPECT_NE(outcome.find("250"), std::string::npos) << outcome;
    std::vector<SmtpReceivedMail> mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].sender, "backup@example.com");
    EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"alice@example.com"});
    EXPECT_EQ(mails[0].login, "agent");
    EXPECT_EQ(mails[0].Header("Subject"), "Test mail from Vandrel");
    // The test mail body does not include the password.
    EXPECT_EQ(mails[0].parts[0].content.find("pw"), std::string::npos);

    EXPECT_EQ(open_mail_test("127.0.0.1", server.Port(), 1, 0, "agent", "pw", "nobody@example.com", "",
                             "backup@example.com", &outcome),
              0);
    // A refused recipient gives the formatted text with the server's reply and the failed
    // command's code.
    EXPECT_EQ(outcome, "Failed to send the mail: 550 No such user here (RCPT failed: 550)");

    EXPECT_EQ(open_mail_test("127.0.0.1", server.Port(), 1, 0, "agent", "bad", "alice@example.com", "",
                             "backup@example.com", &outcome),
              0);
    // rfind from position 0 checks that the text starts with the connect failure and the 535
    // reply, allowing further detail after it.
    EXPECT_EQ(outcome.rfind("Failed to connect to the SMTP server: 535", 0), 0u) << outcome;
    // Neither failed attempt delivered anything.
    EXPECT_EQ(server.Messages().size(), 1u);
}
