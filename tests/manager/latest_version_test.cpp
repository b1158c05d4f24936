/*
 * Tests the update-check window against an HTTPS server that runs in the test's own event loop,
 * using a private certificate authority and server certificate made once by the openssl command
 * line. Each test writes the upgrade section of the ini file in the data folder (address, CA file,
 * timeout, frequency, last check) and calls TLatestVersionWindow::CheckLatestVersion. It then
 * waits until the window is no longer busy and checks the page or failure text, the request
 * targets the server logged, and the settings written back on close. The server answers by request
 * path, so one server gives pages, redirects, oversized or binary bodies and 404s. A final table
 * test drives ReadUpgradeSettings and UpdateCheckDue directly with a fixed date.
 */
#include <memory>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QTextDocument>

#include "latest_version.h"
#include "ini_file.h"
#include "manager_fixture.h"
#include "scripted_dialogs.h"
#include "test_support.h"

namespace {

// A private CA (and a second one nobody trusts) and a certificate for 127.0.0.1, made
// once for the test program with the openssl command line.
struct TTestPki {
    // Holds every generated key, certificate and request file; it lives as long as the static
    // TTestPki, so the files stay for the whole test program.
    TempDir dir;
    std::string caFile, otherCaFile, certFile, keyFile;
    // Set only when all four openssl commands exit with 0; SetUp asserts it and prints log on
    // failure.
    bool ok = false;
    std::string log;

    // Appends the command's output to log, whatever the result, so that a failed step's output
    // reaches the assertion message.
    bool Run(const std::vector<std::string>& argv)
    {
        CommandResult r = RunProgram(argv);
        log += r.output;
        return r.exitCode == 0;
    }
    TTestPki()
    {
        // Maps a bare file name to its path inside dir.
        auto f = [&](const char* n) { return dir.File(n); };
        caFile = f("ca.pem");
        otherCaFile = f("other-ca.pem");
        certFile = f("server.pem");
        keyFile = f("server-key.pem");
        WriteFileText(f("san.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        // Makes a self-signed P-256 certificate with an unencrypted key (-nodes), valid for two
        // days, whose subject holds only the given common name.
        auto ca = [&](const std::string& key, const std::string& cert, const char* cn) {
            return Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "2", "-subj", std::string("/CN=") + cn, "-keyout", key, "-out", cert});
        };
        // The && chain stops at the first failing command and leaves ok false. The second CA is
        // made the same way but signs nothing, so a client that trusts only it must refuse the
        // server. The server certificate is signed by the first CA, and -CAcreateserial writes the
        // serial file that signing needs.
        ok = ca(f("ca-key.pem"), caFile, "Vandrel update test CA") &&
             ca(f("other-ca-key.pem"), otherCaFile, "Vandrel stranger CA") &&
             Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                  "/CN=127.0.0.1", "-keyout", keyFile, "-out", f("server.csr")}) &&
             Run({"openssl", "x509", "-req", "-in", f("server.csr"), "-CA", caFile, "-CAkey", f("ca-key.pem"),
                  "-CAcreateserial", "-days", "2", "-extfile", f("san.ext"), "-out", certFile});
    }
};

// Function-local static: the certificates are generated on the first call (the first SetUp) and
// shared by every test in the program.
TTestPki& Pki()
{
    static TTestPki pki;
    return pki;
}

// An unreadable file gives an empty array; the certificate or key made from it is then null and
// Start fails.
QByteArray ReadAll(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An HTTPS server on 127.0.0.1 in the test's own event loop; the path of the request
// picks the answer.
class TTestHttpsServer : public QTcpServer {
public:
    // Full targets including the query string, so tests can both count requests and match their
    // form.
    QStringList requests;  // request targets, in order
    // The marker text lets tests tell the real page from failure text shown in the same browser;
    // the relative link checks how links are resolved.
    QByteArray page = "<html><body><h1>Vandrel 9.9.9</h1><p>NEWEST-BUILD-MARKER</p>"
                      "<a href=\"/download\">get it</a></body></html>";

    // Fails if either PEM file did not parse or listening failed; listen picks a free loopback
    // port, which Url reads back.
    bool Start()
    {
        cert_ = QSslCertificate(ReadAll(Pki().certFile), QSsl::Pem);
        key_ = QSslKey(ReadAll(Pki().keyFile), QSsl::Ec, QSsl::Pem);
        return !cert_.isNull() && !key_.isNull() && listen(QHostAddress::LocalHost);
    }
    std::string Url(const char* path) const { return "https://127.0.0.1:" + std::to_string(serverPort()) + path; }

protected:
    // Each accepted connection becomes a QSslSocket owned by the server and starts the TLS
    // handshake as the server side. Peer verification is off because the client presents no
    // certificate.
    void incomingConnection(qintptr fd) override
    {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(fd)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(cert_);
        socket->setPrivateKey(key_);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        // The buffer is shared by the lambda copies of one connection and collects bytes until the
        // blank line that ends the headers; a GET carries no body, so nothing after it is read.
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, request] {
            *request += socket->readAll();
            qsizetype end = request->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // The target is the second space-separated field of the request line: "GET /page?a=12
            // HTTP/1.1" gives "/page?a=12"; value(1) yields an empty array if the line has no
            // space.
            QByteArray target = request->left(request->indexOf("\r\n")).split(' ').value(1);
            request->clear();
            requests << QString::fromLatin1(target);
            Answer(socket, target);
        });
        // Frees each socket once the client is gone; sockets still open are children of the server
        // and go with it.
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    // Without withLength the body's end is known only when the connection closes, which tests the
    // client's size limit when no length is announced. disconnectFromHost waits for pending data
    // to be written before closing.
    void Send(QSslSocket* socket, const QByteArray& head, const QByteArray& body, bool withLength = true)
    {
        QByteArray answer = head;
        if (withLength)
            answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        answer += "Connection: close\r\n\r\n" + body;
        socket->write(answer);
        socket->disconnectFromHost();
    }
    void Answer(QSslSocket* socket, const QByteArray& target)
    {
        // Drops the query, so "/page?a=12" routes as "/page".
        QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        QByteArray port = QByteArray::number(serverPort());
        // 4096 bytes over the client's limit, so both oversized cases overrun it whether or not a
        // length is sent.
        QByteArray big(kUpgradePageMaxBytes + 4096, 'x');
        if (path == "/page")
            Send(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n", page);
        else if (path == "/tohttps")
            Send(socket, "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:" + port + "/page\r\n", "");
        else if (path == "/tohttp")
            Send(socket, "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + port + "/page\r\n", "");
        else if (path == "/big")
            Send(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", big);
        else if (path == "/bignolength")
            Send(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", big, false);
        else if (path == "/binary")
            Send(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n", "\x7f" "ELF");
        else
            Send(socket, "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n", "<p>no</p>");
    }
    QSslCertificate cert_;
    QSslKey key_;
};

// Each test gets a fresh server on a new port with an empty request list.
class UpdateCheckTest : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        TestApp();
        // The first Pki() call, here, runs openssl; its log is shown if any step failed.
        ASSERT_TRUE(Pki().ok) << Pki().log;
        ASSERT_TRUE(server.Start()) << server.errorString().toStdString();
    }
    void TearDown() override
    {
        // Deletes update windows a failed assertion left open, so the next test does not find an
        // existing window.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TLatestVersionWindow*>(w))
                delete w;
        DataFolderTest::TearDown();
    }
    // A fresh TIniFile each time, so reads see what the window wrote to the file.
    TIniFile Ini() { return TIniFile(DataDir() + "Vandrel.ini"); }
    void Configure(const std::string& url, const std::string& caFile)
    {
        TIniFile ini = Ini();
        ini.WriteString("upgrade", "url", url);
        // An empty name leaves the cafile key unwritten.
        if (!caFile.empty())
            ini.WriteString("upgrade", "cafile", caFile);
    }
    // Runs an interactive check and waits (long: a loaded machine is slow, not wrong)
    // until the page is shown or the fetch has failed.
    TLatestVersionWindow* CheckAndWait()
    {
        // The true argument marks a check asked for by the user; the frequency table below shows
        // such a check is always due, so a null result means the window refused to open.
        TLatestVersionWindow* window = TLatestVersionWindow::CheckLatestVersion(nullptr, true);
        if (!window)
            return nullptr;
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->Busy(); }, 60000));
        // Either outcome ends the busy state; a window that is neither fetched nor failed would be
        // a stuck state.
        EXPECT_TRUE(window->Fetched() || !window->FailureText().isEmpty());
        return window;
    }
    // Clicks the close button, then delivers deferred deletes so that a deleteLater takes effect
    // now; the QPointer becomes null only if the window was really destroyed.
    void CloseWindow(TLatestVersionWindow* window)
    {
        QPointer<TLatestVersionWindow> guard(window);
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("btnclose")), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(guard.isNull());
    }

    TTestHttpsServer server;
};

}  // namespace

TEST_F(UpdateCheckTest, ShowsThePageAsInertRichText)
{
    Configure(server.Url("/page"), Pki().caFile);
    // Records the URLs the window asks to open and the dialogs it shows, so the link checks below
    // can read openedUrls.
    TScriptedDialogs dialogs;
    TLatestVersionWindow* window = CheckAndWait();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->Fetched()) << window->FailureText().toStdString();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Get Latest Version"));
    EXPECT_TRUE(window->Browser()->toPlainText().contains(QStringLiteral("NEWEST-BUILD-MARKER")));
    // The address carries the time since boot.
    ASSERT_EQ(server.requests.size(), 1);
    // The only query parameter is a= followed by digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^/page\\?a=\\d+$")).match(server.requests[0]).hasMatch())
        << server.requests[0].toStdString();

    // Nothing the page names is loaded, a local file least of all.
    std::string secret = root_.File("secret.txt");
    WriteFileText(secret, "do not read");
    // Asks the page's document for a local file as an image; an empty result shows the browser did
    // not read it.
    QVariant image = window->Browser()->document()->resource(
        QTextDocument::ImageResource, QUrl::fromLocalFile(QString::fromStdString(secret)));
    EXPECT_TRUE(image.toByteArray().isEmpty()) << image.toByteArray().toStdString();

    // Links go to the desktop's browser, https only; relative ones against the page.
    struct Link {
        const char* href;
        const char* opened;  // nullptr: not opened
    } links[] = {
        {"/download", nullptr},  // filled in below
        {"https://example.org/v", "https://example.org/v"},
        {"http://example.org/v", nullptr},
        {"javascript:alert(1)", nullptr},
        {"file:///etc/passwd", nullptr},
    };
    // The relative href resolved against the page's address: same scheme, host and port, path
    // /download.
    std::string download = server.Url("/download");
    // download outlives the loop, so the pointer stays valid.
    links[0].opened = download.c_str();
    for (const Link& link : links) {
        dialogs.openedUrls.clear();
        // Emits the signal directly, as a click on that link would.
        emit window->Browser()->anchorClicked(QUrl(QString::fromLatin1(link.href)));
        if (link.opened) {
            ASSERT_EQ(dialogs.openedUrls.size(), 1) << link.href;
            EXPECT_EQ(dialogs.openedUrls[0], QUrl(QString::fromLatin1(link.opened))) << link.href;
        } else {
            EXPECT_TRUE(dialogs.openedUrls.isEmpty()) << link.href;
        }
    }
    CloseWindow(window);
}

TEST_F(UpdateCheckTest, UnsafeOrBrokenAnswersAreRefusedWithTheirReason)
{
    struct Case {
        const char* name;
        const char* path;
        // Trusted is the signing CA, Stranger the unrelated one, Empty a file that holds no PEM
        // data.
        enum { Trusted, Stranger, Empty } ca;
        int timeoutSeconds;  // 0: default
        const char* reason;  // in the failure text
    } cases[] = {
        {"unknown CA", "/page", Case::Stranger, 0, "SSL"},
        {"CA file without certificate", "/page", Case::Empty, 0, "holds no certificate"},
        {"redirect to http", "/tohttp", Case::Trusted, 0, "not an https address"},
        {"oversized page with length", "/big", Case::Trusted, 0, "too large"},
        {"oversized page without length", "/bignolength", Case::Trusted, 0, "too large"},
        {"not text", "/binary", Case::Trusted, 0, "not text"},
        {"missing page", "/missing", Case::Trusted, 0, "Not Found"},
        {"silent server", nullptr, Case::Trusted, 1, "did not answer"},
    };
    // Accepts connections (the kernel does) and never says a word.
    QTcpServer silent;
    // The listening socket is never served: the kernel completes TCP connects but no TLS reply
    // ever comes, so only the timeout ends the fetch.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string url = c.path ? server.Url(c.path)
                                 : "https://127.0.0.1:" + std::to_string(silent.serverPort()) + "/page";
        TIniFile ini = Ini();
        ini.WriteString("upgrade", "url", url);
        WriteFileText(root_.File("empty.pem"), "not a certificate\n");
        ini.WriteString("upgrade", "cafile",
                        c.ca == Case::Trusted    ? Pki().caFile
                        : c.ca == Case::Stranger ? Pki().otherCaFile
                                                 : root_.File("empty.pem"));
        // The silent case gets 1 second, so the test does not wait the full 20 seconds.
        ini.WriteInteger("upgrade", "timeout", c.timeoutSeconds ? c.timeoutSeconds : 20);
        TScriptedDialogs dialogs;
        TLatestVersionWindow* window = CheckAndWait();
        ASSERT_NE(window, nullptr);
        EXPECT_FALSE(window->Fetched());
        EXPECT_TRUE(window->FailureText().contains(QString::fromLatin1(c.reason), Qt::CaseInsensitive))
            << window->FailureText().toStdString();
        // The failure text is shown in the browser and the page marker never appears.
        EXPECT_TRUE(window->Browser()->toPlainText().contains(window->FailureText()));
        EXPECT_FALSE(window->Browser()->toPlainText().contains(QStringLiteral("NEWEST-BUILD-MARKER")));
        CloseWindow(window);
        // Failures are reported inside the window, not through separate dialogs.
        EXPECT_TRUE(dialogs.shown.isEmpty());
    }
}

TEST_F(UpdateCheckTest, HttpsRedirectIsFollowedWithTheCaBesideTheIniFile)
{
    // The CA is copied beside the ini file and named without a folder, so the name is resolved
    // against the data folder.
    WriteFileText(DataDir() + "update-ca.pem", ReadFileText(Pki().caFile));
    Configure(server.Url("/tohttps"), "update-ca.pem");
    TLatestVersionWindow* window = CheckAndWait();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->Fetched()) << window->FailureText().toStdString();
    EXPECT_TRUE(window->Browser()->toPlainText().contains(QStringLiteral("NEWEST-BUILD-MARKER")));
    CloseWindow(window);
}

TEST_F(UpdateCheckTest, AddressThatIsNotHttpsIsNotAsked)
{
    // An http address with no CA file; the window must refuse it before connecting, so the server
    // logs no request.
    Configure("http://127.0.0.1:" + std::to_string(server.serverPort()) + "/page", "");
    TLatestVersionWindow* window = CheckAndWait();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->FailureText().contains(QStringLiteral("not an https address")));
    EXPECT_TRUE(server.requests.isEmpty());
    CloseWindow(window);
}

TEST_F(UpdateCheckTest, SettingsAreWrittenWhenTheWindowClosesAfterSuccessOrFailure)
{
    QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    struct Case {
        const char* name;
        const char* path;
        const char* choose;  // radio button to pick before closing
        int frequency;
    } cases[] = {
        {"page shown, monthly", "/page", "rbmonthly", 2},
        {"refused redirect, never", "/tohttp", "rbnever", 0},
        {"missing page, weekly", "/missing", "rbweekly", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIniFile ini = Ini();
        // Reset for each case: an old last-check date, weekly, and not yet checked once.
        ini.WriteString("upgrade", "lastcheck", "2001-01-01");
        ini.WriteString("upgrade", "frequency", "1");
        ini.WriteString("upgrade", "firstchecked", "0");
        Configure(server.Url(c.path), Pki().caFile);
        TLatestVersionWindow* window = CheckAndWait();
        ASSERT_NE(window, nullptr);
        // While the window is open it shows the stored last check, not today.
        EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("lblastcheck"))->text(), QStringLiteral("2001-01-01"));
        // The radio names map to stored frequencies as the cases give: rbnever 0, rbweekly 1,
        // rbmonthly 2.
        QTest::mouseClick(window->findChild<QRadioButton*>(QString::fromLatin1(c.choose)), Qt::LeftButton);
        CloseWindow(window);
        TIniFile after = Ini();
        QString written = QString::fromStdString(after.ReadString("upgrade", "lastcheck", ""));
        // Accepts the date at the start or at the end, so a run that crosses midnight still
        // passes.
        EXPECT_TRUE(written == today || written == QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")))
            << written.toStdString();
        EXPECT_EQ(after.ReadInteger("upgrade", "frequency", -1), c.frequency);
        // Any close, after success or failure, marks the first check as done.
        EXPECT_TRUE(after.ReadBool("upgrade", "firstchecked", false));
    }
}

TEST_F(UpdateCheckTest, SettingsAreWrittenWhenTheProgramEndsWithTheWindowOpen)
{
    Configure(server.Url("/page"), Pki().caFile);
    auto main = std::make_unique<QWidget>();
    main->show();
    TLatestVersionWindow* window = TLatestVersionWindow::CheckLatestVersion(main.get(), false);
    ASSERT_NE(window, nullptr);
    // A second call while the window exists returns that same window, even with the interactive
    // flag.
    EXPECT_EQ(TLatestVersionWindow::CheckLatestVersion(main.get(), true), window);  // one window at a time
    // Destroying the parent while the fetch runs takes the child window with it; the settings must
    // still reach the file, and frequency keeps its value 1.
    main.reset();  // still fetching
    EXPECT_TRUE(Ini().ReadBool("upgrade", "firstchecked", false));
    EXPECT_EQ(Ini().ReadInteger("upgrade", "frequency", -1), 1);
}

TEST_F(UpdateCheckTest, StartUpCheckFollowsTheStoredFrequency)
{
    Configure(server.Url("/page"), Pki().caFile);
    QDate today = QDate::currentDate();
    auto daysAgo = [&](int n) { return today.addDays(-n).toString(QStringLiteral("yyyy-MM-dd")).toStdString(); };
    TIniFile ini = Ini();
    ini.WriteBool("upgrade", "firstchecked", true);
    ini.WriteInteger("upgrade", "frequency", 1);
    ini.WriteString("upgrade", "lastcheck", daysAgo(2));
    // Weekly with the last check 2 days ago is not due, so no window opens and nothing is
    // requested.
    EXPECT_EQ(TLatestVersionWindow::CheckLatestVersion(nullptr, false), nullptr);
    EXPECT_TRUE(server.requests.isEmpty());

    // Due: the window opens with the stored choice, so closing it keeps that choice.
    ini.WriteInteger("upgrade", "frequency", 2);
    // Monthly with 40 days since the last check is due.
    ini.WriteString("upgrade", "lastcheck", daysAgo(40));
    TLatestVersionWindow* window = TLatestVersionWindow::CheckLatestVersion(nullptr, false);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->findChild<QRadioButton*>(QStringLiteral("rbmonthly"))->isChecked());
    // The caller is back at once; the window shows that it is busy until the answer.
    EXPECT_TRUE(window->Busy());
    EXPECT_TRUE(window->findChild<QProgressBar*>()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->Busy(); }, 60000));
    CloseWindow(window);
    EXPECT_EQ(Ini().ReadInteger("upgrade", "frequency", -1), 2);
    EXPECT_EQ(server.requests.size(), 1);

    // "Never" stays "never" after a look from the Help menu.
    ini.WriteInteger("upgrade", "frequency", 0);
    // With never, the start-up check returns null, but the interactive call opens the window with
    // never selected.
    EXPECT_EQ(TLatestVersionWindow::CheckLatestVersion(nullptr, false), nullptr);
    window = TLatestVersionWindow::CheckLatestVersion(nullptr, true);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->findChild<QRadioButton*>(QStringLiteral("rbnever"))->isChecked());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->Busy(); }, 60000));
    CloseWindow(window);
    EXPECT_EQ(Ini().ReadInteger("upgrade", "frequency", -1), 0);
}

TEST_F(UpdateCheckTest, WithoutAddressNothingRuns)
{
    TScriptedDialogs dialogs;
    EXPECT_EQ(TLatestVersionWindow::CheckLatestVersion(nullptr, false), nullptr);
    EXPECT_TRUE(dialogs.shown.isEmpty());
    // The interactive entry point, without an address, shows exactly one message and writes no
    // setting.
    RunUpdateCheck(nullptr, true);
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0], UpdateCheckOffText());
    EXPECT_FALSE(Ini().ReadBool("upgrade", "firstchecked", false));
    EXPECT_EQ(Ini().ReadString("upgrade", "lastcheck", "unset"), "unset");
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST(UpdateCheckDue, FrequencyRules)
{
    // A fixed date makes the day counts in the table exact.
    const QDate today(2026, 3, 15);
    // Worked boundaries: weekly is not due after 6 days and due after 7, monthly is not due after
    // 30 days and due after 31. A last check in the future, an unknown frequency value, a missing
    // ini, or firstchecked 0 even with never are all due. A date with slashes and a time is read.
    // Unreadable or empty dates, and a date like the 30th of February, are not due.
    struct Case {
        const char* name;
        const char* lastcheck;  // nullptr: key missing
        const char* frequency;  // nullptr: key missing
        const char* firstchecked;
        bool interactive;
        bool due;
    } cases[] = {
        {"fresh installation", nullptr, nullptr, nullptr, false, true},
        {"first check, never", "2026-03-15", "0", "0", false, true},
        {"weekly, 6 days", "2026-03-09", "1", "1", false, false},
        {"weekly, 7 days", "2026-03-08", "1", "1", false, true},
        {"weekly, 7 days ahead", "2026-03-22", "1", "1", false, true},
        {"weekly, slashes", "2026/3/1 10:00", "1", "1", false, true},
        {"monthly, 30 days", "2026-02-13", "2", "1", false, false},
        {"monthly, 31 days", "2026-02-12", "2", "1", false, true},
        {"never, a year", "2025-03-15", "0", "1", false, false},
        {"never, asked from the menu", "2026-03-15", "0", "1", true, true},
        {"weekly, today, asked from the menu", "2026-03-15", "1", "1", true, true},
        {"unknown frequency", "2026-03-15", "7", "1", false, true},
        {"frequency missing = weekly", "2026-03-10", nullptr, "1", false, false},
        {"unreadable month, weekly", "2024-13-45", "1", "1", false, false},
        {"unreadable day, monthly", "2020-02-30", "2", "1", false, false},
        {"words, weekly", "last tuesday", "1", "1", false, false},
        {"empty, monthly", "", "2", "1", false, false},
        {"huge numbers, weekly", "99999999999-99999999999-9", "1", "1", false, false},
    };
    for (const Case& c : cases) {
        // A separate folder per case, so no key is left over from an earlier case.
        TempDir dir;
        TIniFile ini(dir.File("Vandrel.ini"));
        if (c.lastcheck)
            ini.WriteString("upgrade", "lastcheck", c.lastcheck);
        if (c.frequency)
            ini.WriteString("upgrade", "frequency", c.frequency);
        if (c.firstchecked)
            ini.WriteString("upgrade", "firstchecked", c.firstchecked);
        TUpgradeSettings settings = ReadUpgradeSettings(ini, today);
        EXPECT_EQ(UpdateCheckDue(settings, today, c.interactive), c.due) << c.name;
        // Whatever the file held, including a missing or unreadable value, the settings come back
        // with a valid last-check date.
        EXPECT_TRUE(settings.lastCheck.isValid()) << c.name;
    }
}
