/*
 * Edits one mail account in a modal dialog and can send a test mail with the values on screen. The
 * constructor fills the fields from a TMailServerSetting, decrypting the stored password; OK runs
 * CheckInput and closes only when every check passes, after which EditMailServer copies the fields
 * back through ApplyTo, encrypting the password again. The test runs on a worker pool with copies
 * of the field values, and its outcome comes back through a QFutureWatcher on the GUI thread.
 */
#include "mail_setting.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "get_email_address.h"
#include "server_listing.h"
#include "mail_sender.h"
#include "stored_password.h"
#include "user_dialogs.h"

namespace {

constexpr int kTextLength = 50;

std::string Std(const QString& text)
{
    return text.toStdString();
}

}  // namespace

TMailSettingDialog::TMailSettingDialog(const TMailServerSetting& setting, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Mail Account Settings"));
    setObjectName(QStringLiteral("fmailsetting"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto field = [&](const QString& label, const QString& name) {
        auto* edit = new QLineEdit(this);
        // The length limit for the text fields; the password fields raise it again below.
        edit->setMaxLength(kTextLength);
        edit->setAccessibleName(name);
        auto* text = new QLabel(label, this);
        // The buddy makes the label's & key move focus to the edit.
        text->setBuddy(edit);
        form->addRow(text, edit);
        return edit;
    };
    edtname = field(QStringLiteral("&Alias"), QStringLiteral("Alias"));
    edtmailserver = field(QStringLiteral("SMTP &Server"), QStringLiteral("SMTP Server"));
    edtport = new QSpinBox(this);
    edtport->setRange(1, 65535);
    edtport->setValue(25);
    edtport->setAccessibleName(QStringLiteral("Port"));
    auto* portLabel = new QLabel(QStringLiteral("&Port"), this);
    portLabel->setBuddy(edtport);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(edtport);
    portRow->addStretch();
    form->addRow(portLabel, portRow);
    ckbssl = new QCheckBox(QStringLiteral("The server &requires an SSL connection."), this);
    form->addRow(QString(), ckbssl);
    edtaddress = field(QStringLiteral("&Email Address"), QStringLiteral("Email Address"));
    edtuser = field(QStringLiteral("&User Name"), QStringLiteral("User Name"));
    // The stored text holds at most 31 bytes of password; longer ones are refused on OK.
    edtpassword = field(QStringLiteral("Pass&word"), QStringLiteral("Password"));
    edtpassword->setEchoMode(QLineEdit::Password);
    // The high limit lets an over-long password reach CheckInput instead of being cut by the edit.
    edtpassword->setMaxLength(32767);
    edtconfirm = field(QStringLiteral("&Confirm"), QStringLiteral("Confirm"));
    edtconfirm->setEchoMode(QLineEdit::Password);
    edtconfirm->setMaxLength(32767);
    layout->addLayout(form);

    auto* group = new QGroupBox(QStringLiteral("Authentication Type"), this);
    auto* groupLayout = new QVBoxLayout(group);
    authtype = new QButtonGroup(this);
    const QString items[3] = {QStringLiteral("&No authentication is required"),
                              QStringLiteral("Use user name and password au&thentication"),
                              QStringLiteral("Si&mple authentication is required")};
    for (int i = 0; i < 3; ++i) {
        authButtons[i] = new QRadioButton(items[i], group);
        // Button ids 0, 1 and 2 are what ApplyTo and TestSettings read through checkedId.
        authtype->addButton(authButtons[i], i);
        groupLayout->addWidget(authButtons[i]);
    }
    authButtons[1]->setChecked(true);
    layout->addWidget(group);

    auto* buttons = new QHBoxLayout;
    btntest = new QPushButton(QStringLiteral("&Test Settings"), this);
    btnok = new QPushButton(QStringLiteral("OK"), this);
    btnok->setDefault(true);
    btncancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(btntest);
    buttons->addStretch();
    buttons->addWidget(btnok);
    buttons->addWidget(btncancel);
    layout->addLayout(buttons);

    // The usual ports of the two kinds of mail server; a port typed afterwards stays.
    connect(ckbssl, &QCheckBox::toggled, this, [this](bool on) { edtport->setValue(on ? 465 : 25); });
    connect(btnok, &QPushButton::clicked, this, [this] {
        if (CheckInput(false))
            accept();
    });
    connect(btncancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btntest, &QPushButton::clicked, this, &TMailSettingDialog::TestSettings);

    // The box first: its click sets the port, which the stored port then replaces.
    edtname->setText(QString::fromStdString(setting.alias));
    edtmailserver->setText(QString::fromStdString(setting.server));
    ckbssl->setChecked(setting.ssl);
    // A stored port outside 1..65535 falls back to the SSL default, e.g. port 0 with SSL shows
    // 465.
    edtport->setValue(setting.port >= 1 && setting.port <= 65535 ? setting.port : (setting.ssl ? 465 : 25));
    edtaddress->setText(QString::fromStdString(setting.sender));
    edtuser->setText(QString::fromStdString(setting.account));
    const QString password = QString::fromStdString(DecryptPassword(setting.password));
    edtpassword->setText(password);
    edtconfirm->setText(password);
    // The setting keeps only on or off, so a stored account shows button 1 or 0; button 2 is never
    // restored.
    authButtons[setting.auth ? 1 : 0]->setChecked(true);

    setTabOrder(edtname, edtmailserver);
    setTabOrder(edtmailserver, edtport);
    setTabOrder(edtport, ckbssl);
    setTabOrder(ckbssl, edtaddress);
    setTabOrder(edtaddress, edtuser);
    setTabOrder(edtuser, edtpassword);
    setTabOrder(edtpassword, edtconfirm);
    setTabOrder(edtconfirm, authButtons[0]);
    setTabOrder(authButtons[0], btntest);
    setTabOrder(btntest, btnok);
    setTabOrder(btnok, btncancel);
    edtname->setFocus();
    setMinimumWidth(400);
}

bool TMailSettingDialog::CheckInput(bool forTest)
{
    auto fail = [this](const QString& text) {
        Dialogs().ShowMessage(this, text);
        return false;
    };
    // Checks run in order and only the first failing one is shown.
    if (edtname->text().trimmed().isEmpty())
        return fail(QStringLiteral("The alias cannot be empty."));
    if (!edtport->hasAcceptableInput())
        return fail(QStringLiteral("The port number is not valid."));
    if (edtmailserver->text().trimmed().isEmpty())
        return fail(forTest ? QStringLiteral("The SMTP server cannot be empty") : QStringLiteral("The SMTP server cannot be empty."));
    if (edtaddress->text().trimmed().isEmpty())
        return fail(QStringLiteral("The email address cannot be empty."));
    if (edtpassword->text() != edtconfirm->text())
        return fail(QStringLiteral("The passwords are not identical."));
    // The stored text keeps 31 bytes; a longer password would be cut without a word.
    if (edtpassword->text().toUtf8().size() > static_cast<qsizetype>(kMaxStoredPasswordLength))
        return fail(QStringLiteral("The password cannot be longer than %1 bytes.").arg(kMaxStoredPasswordLength));
    return true;
}

void TMailSettingDialog::ApplyTo(TMailServerSetting& setting) const
{
    // Only the alias is trimmed; the other texts are stored as typed.
    setting.alias = Std(edtname->text().trimmed());
    setting.server = Std(edtmailserver->text());
    setting.sender = Std(edtaddress->text());
    setting.account = Std(edtuser->text());
    setting.port = edtport->value();
    setting.password = EncryptPassword(Std(edtpassword->text()));
    // Buttons 1 and 2 both store authentication as on.
    setting.auth = authtype->checkedId() != 0;
    setting.ssl = ckbssl->isChecked();
}

void TMailSettingDialog::TestSettings()
{
    // A test already running, or input that fails the checks, starts nothing.
    if (testRunning_ || !CheckInput(true))
        return;
    const QString recipient = AskRecipientAddress(this);
    // An empty answer means the user cancelled the address prompt.
    if (recipient.isEmpty())
        return;
    // A mail server may take minutes to answer: the test runs on a worker with copies of
    // the values, and the window stays alive. Closing the dialog drops the outcome.
    const std::string server = Std(edtmailserver->text()), account = Std(edtuser->text()),
                      password = Std(edtpassword->text()), to = Std(recipient), sender = Std(edtaddress->text());
    // The raw button id goes to the test, so the test can tell buttons 1 and 2 apart.
    const int port = edtport->value(), auth = authtype->checkedId(), ssl = ckbssl->isChecked() ? 1 : 0;
    testRunning_ = true;
    btntest->setEnabled(false);
    setCursor(Qt::BusyCursor);
    auto* watcher = new QFutureWatcher<std::string>(this);
    // Runs on the GUI thread when the worker returns; it restores the button and cursor, shows the
    // outcome text and emits mailTestFinished.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        testRunning_ = false;
        unsetCursor();
        btntest->setEnabled(true);
        const std::string outcome = watcher->result();
        watcher->deleteLater();
        Dialogs().ShowMessage(this, QString::fromStdString(outcome));
        emit mailTestFinished();
    });
    // The lambda captures the copies by value, so the worker never touches the widgets.
    watcher->setFuture(QtConcurrent::run(ServerWorkPool(), [=] {
        std::string outcome;
        open_mail_test(server.c_str(), port, auth, ssl, account.c_str(), password.c_str(), to.c_str(), "",
                       sender.c_str(), &outcome);
        return outcome;
    }));
}

bool EditMailServer(TMailServerSetting& setting, QWidget* parent)
{
    TMailSettingDialog dialog(setting, parent);
    // The setting is changed only when the dialog was accepted.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // ApplyTo runs while the dialog still exists, after exec has returned.
    dialog.ApplyTo(setting);
    return true;
}
