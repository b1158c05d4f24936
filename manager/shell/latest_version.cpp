/*
 * Fetches the update page named in the [upgrade] section of the data folder's Vandrel.ini and
 * shows it in a window, and decides when such a check is due. CheckLatestVersion reads the
 * settings, asks UpdateCheckDue, then opens a TLatestVersionWindow or raises one already open. On
 * its first show the window starts an asynchronous HTTPS request; redirect, metadata, read and
 * finish handlers each check the reply and may call Fail, and both outcomes end in Finish and one
 * FetchFinished signal. A single-shot timer bounds the whole fetch. When the window closes,
 * WriteSettings stores today's date and the chosen frequency exactly once.
 */
#include "latest_version.h"

#include <cmath>
#include <ctime>

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "date_time.h"
#include "helpers.h"
#include "ini_file.h"
#include "user_dialogs.h"

namespace {

const char* const kSection = "upgrade";
const char* const kDateFormat = "yyyy-MM-dd";

// A date the way [upgrade] lastcheck is read; false for anything that is no date.
bool ReadCheckDate(const std::string& text, QDate& date)
{
    // Only the year, month and day of the parsed value are used; the time of day is decoded and
    // dropped.
    TDateTime read = 0;
    if (!ParseDate(text, read))
        return false;
    int y, m, d, h, mi, sec, ms;
    DecodeDateTime(read, y, m, d, h, mi, sec, ms);
    date = QDate(y, m, d);
    return date.isValid();
}

// Milliseconds since the machine started.
qint64 MillisecondsSinceBoot()
{
    timespec ts{};
    // CLOCK_BOOTTIME keeps counting while the machine is suspended; 0 is returned if the clock
    // cannot be read.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
        return 0;
    // Example: 12 s and 345678901 ns give 12000 + 345 = 12345 ms.
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

QString IniPath()
{
    return QString::fromStdString(VandrelDataPath() + "Vandrel.ini");
}

}  // namespace

TUpgradeSettings ReadUpgradeSettings(const TIniFile& ini, QDate today)
{
    TUpgradeSettings s;
    QString url = QString::fromStdString(ini.ReadString(kSection, "url", "")).trimmed();
    if (!url.isEmpty())
        s.url = QUrl(url, QUrl::StrictMode);
    s.caFile = QString::fromStdString(ini.ReadString(kSection, "cafile", "")).trimmed();
    // A relative path is taken from the ini's own folder, so with the ini at /data/Vandrel.ini,
    // "certs/ca.pem" becomes /data/certs/ca.pem.
    if (!s.caFile.isEmpty() && QDir::isRelativePath(s.caFile))
        s.caFile = QFileInfo(QString::fromStdString(ini.FileName())).dir().filePath(s.caFile);
    s.timeoutSeconds = ini.ReadInteger(kSection, "timeout", kUpgradeDefaultTimeoutSeconds);
    // Values outside 1..600 fall back to the default, so timeout=0 or timeout=900 both give 20
    // seconds.
    if (s.timeoutSeconds < 1 || s.timeoutSeconds > 600)
        s.timeoutSeconds = kUpgradeDefaultTimeoutSeconds;
    std::string last = ini.ReadString(kSection, "lastcheck", today.toString(kDateFormat).toStdString());
    // Preset to today so that a lastcheck ReadCheckDate cannot parse leaves today in place.
    s.lastCheck = today;
    ReadCheckDate(last, s.lastCheck);
    s.frequency = ini.ReadInteger(kSection, "frequency", 1);
    s.firstChecked = ini.ReadBool(kSection, "firstchecked", false);
    return s;
}

bool UpdateCheckDue(const TUpgradeSettings& settings, QDate today, bool interactive)
{
    // A first check runs whatever the frequency says, even 0.
    if (interactive || !settings.firstChecked)
        return true;
    // The absolute value makes a lastcheck lying in the future count like one in the past.
    qint64 days = std::llabs(settings.lastCheck.daysTo(today));
    switch (settings.frequency) {
    case 0:
        return false;
    case 1:
        return days >= 7;
    case 2:
        // Example: 30 days give 30 / 30.4375 = 0.98, floored to 0, so not due; 31 days give 1.02,
        // floored to 1, so due.
        return std::floor(double(days) / 30.4375) >= 1;
    default:
        // Any frequency other than 0, 1 or 2 runs the check every time.
        return true;
    }
}

QString UpdateCheckOffText()
{
    return QStringLiteral("The update check is off: no address is set ([upgrade] url in Vandrel.ini).");
}

QVariant TUpdateBrowser::loadResource(int, const QUrl&)
{
    // Not an invalid QVariant: the document would then read local files itself.
    return QVariant(QByteArray());
}

TLatestVersionWindow::TLatestVersionWindow(QWidget* parent, const TUpgradeSettings& settings)
    : QDialog(parent), settings_(settings)
{
    setWindowTitle(QStringLiteral("Get Latest Version"));
    resize(640, 480);

    browser_ = new TUpdateBrowser(this);
    browser_->setObjectName(QStringLiteral("browser"));
    // Links do nothing by themselves; OnLinkClicked decides which ones are opened outside the
    // window.
    browser_->setOpenLinks(false);
    browser_->setOpenExternalLinks(false);
    connect(browser_, &QTextBrowser::anchorClicked, this, &TLatestVersionWindow::OnLinkClicked);

    busy_ = new QProgressBar(this);
    busy_->setRange(0, 0);  // busy, no percentage
    busy_->setTextVisible(false);
    busy_->setVisible(false);

    auto* checkLabel = new QLabel(QStringLiteral("Check for the latest version"), this);
    rbweekly_ = new QRadioButton(QStringLiteral("Every Week"), this);
    rbweekly_->setObjectName(QStringLiteral("rbweekly"));
    rbmonthly_ = new QRadioButton(QStringLiteral("Every Month"), this);
    rbmonthly_->setObjectName(QStringLiteral("rbmonthly"));
    rbnever_ = new QRadioButton(QStringLiteral("Never"), this);
    rbnever_->setObjectName(QStringLiteral("rbnever"));
    // The stored choice, so that a look from the Help menu does not undo "Never".
    (settings_.frequency == 0 ? rbnever_ : settings_.frequency == 2 ? rbmonthly_ : rbweekly_)->setChecked(true);

    auto* lastLabel = new QLabel(QStringLiteral("Last check:"), this);
    lblastcheck_ = new QLabel(settings_.lastCheck.toString(kDateFormat), this);
    lblastcheck_->setObjectName(QStringLiteral("lblastcheck"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("btnclose"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(checkLabel);
    bottom->addWidget(rbweekly_);
    bottom->addWidget(rbmonthly_);
    bottom->addWidget(rbnever_);
    bottom->addStretch(1);
    bottom->addWidget(lastLabel);
    bottom->addWidget(lblastcheck_);
    bottom->addSpacing(12);
    bottom->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(browser_, 1);
    layout->addWidget(busy_);
    layout->addLayout(bottom);

    net_ = new QNetworkAccessManager(this);
    deadline_ = new QTimer(this);
    deadline_->setSingleShot(true);
    // The timer runs once from StartFetch; Finish stops it, so a late timeout cannot fail a fetch
    // that has already ended.
    connect(deadline_, &QTimer::timeout, this, [this] {
        Fail(QStringLiteral("The server did not answer within %1 seconds.").arg(settings_.timeoutSeconds));
    });
}

TLatestVersionWindow::~TLatestVersionWindow()
{
    // The reply is dropped first so none of its signals reach a window that is being destroyed.
    DropReply();
    // Also when the program ends with the window still open.
    WriteSettings();
}

void TLatestVersionWindow::WriteSettings()
{
    // Written however the fetch went: a failing server is not asked again at every start.
    if (settingsFile_.isEmpty())
        return;
    TIniFile ini(settingsFile_.toStdString());
    // Cleared before writing, so the call from the finished signal and the one from the destructor
    // write only once.
    settingsFile_.clear();
    // The stored date is the day the window closed, not settings_.lastCheck.
    ini.WriteString(kSection, "lastcheck", QDate::currentDate().toString(kDateFormat).toStdString());
    ini.WriteInteger(kSection, "frequency", Frequency());
    ini.WriteBool(kSection, "firstchecked", true);
}

int TLatestVersionWindow::Frequency() const
{
    if (rbweekly_->isChecked())
        return 1;
    if (rbmonthly_->isChecked())
        return 2;
    return 0;
}

void TLatestVersionWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only the first show starts the fetch; hiding and showing the window again does not fetch a
    // second time.
    if (!started_) {
        started_ = true;
        StartFetch();
    }
}

void TLatestVersionWindow::StartFetch()
{
    const QUrl& url = settings_.url;
    // A non-https, hostless or unparsable address fails here, before any connection is made.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        Fail(QStringLiteral("The update address \"%1\" is not an https address.").arg(url.toString()));
        return;
    }
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    ssl.setProtocol(QSsl::TlsV1_2OrLater);
    if (!settings_.caFile.isEmpty()) {
        QList<QSslCertificate> extra = QSslCertificate::fromPath(settings_.caFile, QSsl::Pem);
        if (extra.isEmpty()) {
            Fail(QStringLiteral("The certificate file \"%1\" holds no certificate.").arg(settings_.caFile));
            return;
        }
        // The file's certificates are added to the system ones rather than replacing them.
        ssl.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    }

    requested_ = url;
    QUrlQuery query(requested_);
    query.addQueryItem(QStringLiteral("a"), QString::number(MillisecondsSinceBoot()));
    requested_.setQuery(query);

    QNetworkRequest request(requested_);
    request.setSslConfiguration(ssl);
    // Each redirect is looked at: only https targets are followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // More than five redirects end the reply with an error, which OnReplyFinished reports.
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    busy_->setVisible(true);
    browser_->viewport()->setCursor(Qt::BusyCursor);
    browser_->setPlainText(QStringLiteral("Connecting to %1 ...").arg(url.host()));
    body_.clear();
    reply_ = net_->get(request);
    connect(reply_, &QNetworkReply::redirected, this, &TLatestVersionWindow::OnRedirected);
    connect(reply_, &QNetworkReply::metaDataChanged, this, &TLatestVersionWindow::OnMetaData);
    connect(reply_, &QNetworkReply::readyRead, this, &TLatestVersionWindow::OnReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &TLatestVersionWindow::OnReplyFinished);
    // The deadline covers connection, redirects and body together.
    deadline_->start(settings_.timeoutSeconds * 1000);
}

void TLatestVersionWindow::OnRedirected(const QUrl& target)
{
    // A relative Location is resolved against the address of the answer that redirected.
    QUrl resolved = reply_ ? reply_->url().resolved(target) : target;
    if (resolved.scheme() != QLatin1String("https")) {
        Fail(QStringLiteral("The server sent the check to \"%1\", which is not an https address; it was not followed.")
                 .arg(resolved.toString()));
        return;
    }
    body_.clear();  // only the last answer's body counts
    // Without this signal the redirect would not be followed.
    emit reply_->redirectAllowed();
}

void TLatestVersionWindow::OnMetaData()
{
    if (!reply_)
        return;
    bool ok = false;
    // Without a Content-Length header ok stays false and only the byte count in OnReadyRead limits
    // the size.
    qint64 length = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (ok && length > kUpgradePageMaxBytes)
        Fail(QStringLiteral("The update page is too large (%1 bytes).").arg(length));
}

void TLatestVersionWindow::OnReadyRead()
{
    if (!reply_)
        return;
    // Bytes are gathered as they arrive, so an oversized body is cut off as soon as it passes the
    // limit rather than at the end.
    body_ += reply_->readAll();
    if (body_.size() > kUpgradePageMaxBytes)
        Fail(QStringLiteral("The update page is too large (more than %1 bytes).").arg(kUpgradePageMaxBytes));
}

void TLatestVersionWindow::OnReplyFinished()
{
    // reply_ is null once Fail or DropReply has run, so a late call does nothing.
    if (!reply_)
        return;
    if (reply_->error() != QNetworkReply::NoError) {
        Fail(reply_->errorString());
        return;
    }
    body_ += reply_->readAll();
    if (body_.size() > kUpgradePageMaxBytes) {
        Fail(QStringLiteral("The update page is too large (more than %1 bytes).").arg(kUpgradePageMaxBytes));
        return;
    }
    int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) {
        Fail(QStringLiteral("The server answered %1 %2.")
                 .arg(status)
                 .arg(reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        return;
    }
    QString type = reply_->header(QNetworkRequest::ContentTypeHeader).toString();
    // Example: "text/html; charset=\"ISO-8859-1\"" gives mime "text/html" and, from the loop
    // below, charset ISO-8859-1.
    QString mime = type.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    QString charset;
    for (const QString& part : type.split(QLatin1Char(';')).mid(1)) {
        QString p = part.trimmed();
        if (p.startsWith(QLatin1String("charset="), Qt::CaseInsensitive))
            charset = p.mid(8).remove(QLatin1Char('"')).trimmed();
    }
    bool html = mime == QLatin1String("text/html");
    if (!html && mime != QLatin1String("text/plain")) {
        Fail(QStringLiteral("The update page is not text (type \"%1\").").arg(type));
        return;
    }
    // Order: the header's charset; if it is missing or unknown, a decoder sniffed from an HTML
    // body or UTF-8 for plain text; last of all UTF-8.
    QStringDecoder decoder = charset.isEmpty() ? QStringDecoder() : QStringDecoder(charset.toLatin1().constData());
    if (!decoder.isValid())
        decoder = html ? QStringDecoder::decoderForHtml(body_) : QStringDecoder(QStringDecoder::Utf8);
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    QString text = decoder(body_);
    // Taken before DropReply clears reply_; it is the address after redirects and is the base for
    // resolving links.
    pageUrl_ = reply_->url();
    DropReply();
    if (html)
        browser_->setHtml(text);
    else
        browser_->setPlainText(text);
    fetched_ = true;
    Finish();
    emit FetchFinished(true);
}

void TLatestVersionWindow::OnLinkClicked(const QUrl& link)
{
    // Relative links on the page resolve against the page's final address; only https links with a
    // host are opened, others are ignored without a message.
    QUrl target = pageUrl_.isValid() ? pageUrl_.resolved(link) : link;
    if (target.scheme() == QLatin1String("https") && !target.host().isEmpty())
        Dialogs().OpenUrl(target);
}

void TLatestVersionWindow::Fail(const QString& why)
{
    // Aborting the reply first stops any further handler from running for this fetch.
    DropReply();
    failure_ = why;
    browser_->setPlainText(QStringLiteral("The latest version could not be checked.\n\n") + why);
    Finish();
    emit FetchFinished(false);
}

void TLatestVersionWindow::Finish()
{
    deadline_->stop();
    busy_->setVisible(false);
    browser_->viewport()->unsetCursor();
    // The collected body is not kept once the page is shown or the fetch has failed.
    body_.clear();
}

void TLatestVersionWindow::DropReply()
{
    if (!reply_)
        return;
    QNetworkReply* reply = reply_;
    // Nulled before the abort, so handlers that run during it see no reply.
    reply_ = nullptr;
    // Disconnecting keeps the finished and error signals of the abort from reaching
    // OnReplyFinished.
    reply->disconnect(this);
    reply->abort();
    // deleteLater, because this can run inside one of the reply's own signal handlers.
    reply->deleteLater();
}

TLatestVersionWindow* TLatestVersionWindow::CheckLatestVersion(QWidget* parent, bool interactive)
{
    QString path = IniPath();
    QDate today = QDate::currentDate();
    TUpgradeSettings settings = ReadUpgradeSettings(TIniFile(path.toStdString()), today);
    if (settings.url.isEmpty()) {
        if (interactive)
            Dialogs().ShowMessage(parent, UpdateCheckOffText());
        return nullptr;
    }
    if (!UpdateCheckDue(settings, today, interactive))
        return nullptr;
    // Only a visible direct child of the same parent is reused; a hidden one is left and a new
    // window is built.
    if (parent) {
        for (TLatestVersionWindow* open : parent->findChildren<TLatestVersionWindow*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (open->isVisible()) {
                open->raise();
                open->activateWindow();
                return open;
            }
        }
    }
    auto* window = new TLatestVersionWindow(parent, settings);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Only windows made here get a file name, so a window built straight from the constructor
    // never writes [upgrade].
    window->settingsFile_ = path;
    connect(window, &QDialog::finished, window, &TLatestVersionWindow::WriteSettings);
    // open() shows the window modally but returns at once, so the caller is not blocked.
    window->open();
    return window;
}

void RunUpdateCheck(QWidget* parent, bool interactive)
{
    TLatestVersionWindow::CheckLatestVersion(parent, interactive);
}
