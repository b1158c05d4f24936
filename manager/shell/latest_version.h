#pragma once
#include <QByteArray>
#include <QDate>
#include <QDialog>
#include <QNetworkReply>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>

class QButtonGroup;
class QLabel;
class QNetworkAccessManager;
class QProgressBar;
class QRadioButton;
class QTimer;
class TIniFile;

// Section [upgrade] of the data folder's Vandrel.ini.
struct TUpgradeSettings {
    QUrl url;                 // url: the page of the latest version (https only); empty: no check
    QString caFile;           // cafile: PEM certificates trusted besides the system's (relative: to the ini's folder)
    int timeoutSeconds = 20;  // timeout: the whole fetch, in seconds
    QDate lastCheck;          // lastcheck ("yyyy-mm-dd"); an unreadable text counts as today
    int frequency = 1;        // frequency: 1 every week, 2 every month, 0 never
    bool firstChecked = false;
};

inline constexpr int kUpgradeDefaultTimeoutSeconds = 20;
// A bigger answer is not a version page: the fetch stops there.
inline constexpr qint64 kUpgradePageMaxBytes = 1024 * 1024;

TUpgradeSettings ReadUpgradeSettings(const TIniFile& ini, QDate today);

// Whether a check is to run now: an interactive call and the very first check always
// run; otherwise the frequency decides (whole days between the last check and today,
// either way round; a month is 30.4375 days).
bool UpdateCheckDue(const TUpgradeSettings& settings, QDate today, bool interactive);

// What the About box and an interactive check say when [upgrade] url is not set.
QString UpdateCheckOffText();

// Rich text only: nothing the page names (images, style sheets, local files) is loaded;
// every resource is an empty one.
class TUpdateBrowser : public QTextBrowser {
    Q_OBJECT
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int type, const QUrl& name) override;
};

// The newer-version window: shows the update page, fetched on show without blocking the
// window, and lets the user choose how often the check runs by itself.
class TLatestVersionWindow : public QDialog {
    Q_OBJECT
public:
    TLatestVersionWindow(QWidget* parent, const TUpgradeSettings& settings);
    ~TLatestVersionWindow() override;

    // Opens the window (not blocking the caller) when a check is due, or raises the one
    // already open; [upgrade] is written when it closes. nullptr when nothing was opened.
    static TLatestVersionWindow* CheckLatestVersion(QWidget* parent, bool interactive);

    int Frequency() const;  // the chosen radio button: 1, 2 or 0
    bool Busy() const { return reply_ != nullptr; }
    bool Fetched() const { return fetched_; }
    QString FailureText() const { return failure_; }  // empty unless the fetch failed
    QTextBrowser* Browser() const { return browser_; }
    QUrl RequestedUrl() const { return requested_; }

signals:
    // Once per window, when the page is shown or the fetch has failed.
    void FetchFinished(bool ok);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void StartFetch();
    void OnRedirected(const QUrl& target);
    void OnMetaData();
    void OnReadyRead();
    void OnReplyFinished();
    void OnLinkClicked(const QUrl& link);
    void Fail(const QString& why);
    void Finish();
    void DropReply();
    void WriteSettings();

    TUpgradeSettings settings_;
    TUpdateBrowser* browser_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QLabel* lblastcheck_ = nullptr;
    QRadioButton* rbweekly_ = nullptr;
    QRadioButton* rbmonthly_ = nullptr;
    QRadioButton* rbnever_ = nullptr;
    QNetworkAccessManager* net_ = nullptr;
    QTimer* deadline_ = nullptr;
    QPointer<QNetworkReply> reply_;
    QByteArray body_;
    QUrl requested_;
    QUrl pageUrl_;
    QString failure_;
    QString settingsFile_;  // [upgrade] is written there once, when the window closes
    bool started_ = false;
    bool fetched_ = false;
};

// The delayed check after start (interactive false) and "Check latest version" of the
// Help menu (interactive true).
void RunUpdateCheck(QWidget* parent, bool interactive = false);
