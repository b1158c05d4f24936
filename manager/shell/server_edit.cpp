/*
 * Edits one row of the catalogue's MySQL server table, or creates a new row when the id is 0. The
 * constructor builds the controls and loads the row, and LoadFromCatalog records each loaded text
 * in kept_. FormRow assembles a row from the controls, taking each text through Kept so that
 * untouched fields are saved with their stored bytes. OK runs ValidateInput, which includes a
 * catalogue check that the name is unique, then SaveToCatalog. Test runs the same validation, then
 * connects on a worker pool with shortened timeouts. A ticket counter lets a stopped test's late
 * answer be dropped.
 */
#include "server_edit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "manager_data.h"
#include "server_listing.h"
#include "sql_maker.h"
#include "user_dialogs.h"

namespace {

// The catalogue's text columns hold 50 (names, account) or 255 (TLS files) characters.
constexpr int kNameLength = 50;
// Text fields are limited with setMaxLength to these lengths.
constexpr int kPathLength = 255;
// The window waits for a connection test, so it gives up on a silent server soon.
constexpr int kTestTimeoutSec = 10;

// For example, 0 or 30 gives 10, and 5 stays 5. Only positive values below the cap are kept.
int Capped(int configured)
{
    return configured > 0 && configured < kTestTimeoutSec ? configured : kTestTimeoutSec;
}

QString Trimmed(const QLineEdit* edit)
{
    return edit->text().trimmed();
}

std::string Std(const QString& text)
{
    return text.toStdString();
}

QLabel* Required(QWidget* parent)
{
    auto* star = new QLabel(QStringLiteral("*"), parent);
    star->setStyleSheet(QStringLiteral("color: red;"));
    star->setAccessibleName(QStringLiteral("required"));
    return star;
}

// A field with the red mark of a required entry beside it.
QWidget* WithMark(QWidget* field, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(field, 1);
    row->addWidget(Required(box));
    return box;
}

}  // namespace

// SSL enabling runs after loading so that it follows the loaded checkbox state. A new server (id
// 0) is not read from the catalogue.
TServerEditor::TServerEditor(int serverId, QWidget* parent) : QDialog(parent), serverId_(serverId)
{
    BuildUi();
    if (serverId_ != 0)
        loaded_ = LoadFromCatalog();
    UpdateSslControls();
}

void TServerEditor::BuildUi()
{
    setWindowTitle(QStringLiteral("MySQL Server"));
    setObjectName(QStringLiteral("fserveredit"));
    auto* layout = new QVBoxLayout(this);

    auto* server = new QGroupBox(QStringLiteral("Server"), this);
    auto* serverForm = new QFormLayout(server);
    // A new server starts as "New Server" on localhost:3306 with the user root.
    edtname = new QLineEdit(QStringLiteral("New Server"), server);
    edtname->setMaxLength(kNameLength);
    edtname->setAccessibleName(QStringLiteral("Name / Alias"));
    edthost = new QLineEdit(QStringLiteral("localhost"), server);
    edthost->setMaxLength(kNameLength);
    edthost->setAccessibleName(QStringLiteral("Host"));
    edtport = new QSpinBox(server);
    edtport->setRange(1, 65535);
    edtport->setValue(3306);
    edtport->setAccessibleName(QStringLiteral("Port"));
    auto* nameLabel = new QLabel(QStringLiteral("&Name / Alias"), server);
    nameLabel->setBuddy(edtname);
    auto* hostLabel = new QLabel(QStringLiteral("&Host"), server);
    hostLabel->setBuddy(edthost);
    auto* portLabel = new QLabel(QStringLiteral("&Port"), server);
    portLabel->setBuddy(edtport);
    serverForm->addRow(nameLabel, WithMark(edtname, server));
    serverForm->addRow(hostLabel, WithMark(edthost, server));
    auto* hostHint = new QLabel(QStringLiteral("Computer name, domain name or IP address"), server);
    hostHint->setStyleSheet(QStringLiteral("color: navy;"));
    serverForm->addRow(QString(), hostHint);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(edtport);
    portRow->addWidget(Required(server));
    portRow->addStretch();
    serverForm->addRow(portLabel, portRow);
    layout->addWidget(server);

    auto* account = new QGroupBox(QStringLiteral("Account Information"), this);
    auto* accountForm = new QFormLayout(account);
    edtuser = new QLineEdit(QStringLiteral("root"), account);
    edtuser->setMaxLength(kNameLength);
    edtuser->setAccessibleName(QStringLiteral("User"));
    edtpwd = new QLineEdit(account);
    edtpwd->setMaxLength(kNameLength);
    edtpwd->setEchoMode(QLineEdit::Password);
    edtpwd->setAccessibleName(QStringLiteral("Password"));
    edtconfirm = new QLineEdit(account);
    edtconfirm->setMaxLength(kNameLength);
    edtconfirm->setEchoMode(QLineEdit::Password);
    edtconfirm->setAccessibleName(QStringLiteral("Confirm"));
    auto* userLabel = new QLabel(QStringLiteral("&User"), account);
    userLabel->setBuddy(edtuser);
    auto* pwdLabel = new QLabel(QStringLiteral("Pass&word"), account);
    pwdLabel->setBuddy(edtpwd);
    auto* confirmLabel = new QLabel(QStringLiteral("&Confirm"), account);
    confirmLabel->setBuddy(edtconfirm);
    accountForm->addRow(userLabel, WithMark(edtuser, account));
    accountForm->addRow(pwdLabel, edtpwd);
    accountForm->addRow(confirmLabel, edtconfirm);
    layout->addWidget(account);

    auto* ssl = new QGroupBox(QStringLiteral("SSL"), this);
    auto* sslForm = new QFormLayout(ssl);
    ckbssl = new QCheckBox(QStringLiteral("Connect with &SSL"), ssl);
    sslForm->addRow(ckbssl);
    // The lambda captures the SSL form by reference and is only called within BuildUi. A null
    // browse slot gives a row without a button, as the cipher row has.
    auto fileRow = [&](const QString& label, const QString& name, QLineEdit*& edit, QToolButton** browse) {
        edit = new QLineEdit(ssl);
        edit->setMaxLength(kPathLength);
        edit->setAccessibleName(name);
        auto* text = new QLabel(label, ssl);
        text->setBuddy(edit);
        if (!browse) {
            sslForm->addRow(text, edit);
            return;
        }
        auto* row = new QHBoxLayout;
        row->addWidget(edit, 1);
        *browse = new QToolButton(ssl);
        (*browse)->setText(QStringLiteral("..."));
        (*browse)->setAccessibleName(QStringLiteral("Browse for the ") + name);
        (*browse)->setToolTip(QStringLiteral("Browse for the ") + name);
        (*browse)->setFocusPolicy(Qt::StrongFocus);
        row->addWidget(*browse);
        sslForm->addRow(text, row);
    };
    fileRow(QStringLiteral("&Key file"), QStringLiteral("key file"), edtsslkey, &btnsslkey);
    fileRow(QStringLiteral("Ce&rtificate file"), QStringLiteral("certificate file"), edtsslcert, &btnsslcert);
    fileRow(QStringLiteral("C&A file"), QStringLiteral("CA file"), edtsslca, &btnsslca);
    fileRow(QStringLiteral("CA &folder"), QStringLiteral("CA folder"), edtsslcapath, &btnsslcapath);
    fileRow(QStringLiteral("C&ipher"), QStringLiteral("cipher list"), edtsslcipher, nullptr);
    auto* sslHint = new QLabel(QStringLiteral("The server's certificate is verified against the CA file or folder."), ssl);
    sslHint->setStyleSheet(QStringLiteral("color: navy;"));
    sslHint->setWordWrap(true);
    sslForm->addRow(sslHint);
    layout->addWidget(ssl);

    auto* buttons = new QHBoxLayout;
    btntest = new QPushButton(QStringLiteral("&Test"), this);
    btnok = new QPushButton(QStringLiteral("OK"), this);
    btncancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnok->setDefault(true);
    buttons->addWidget(btntest);
    buttons->addStretch();
    buttons->addWidget(btnok);
    buttons->addWidget(btncancel);
    layout->addLayout(buttons);

    connect(ckbssl, &QCheckBox::toggled, this, &TServerEditor::UpdateSslControls);
    connect(btnsslkey, &QToolButton::clicked, this, [this] { BrowseFile(edtsslkey, QStringLiteral("SSL key file")); });
    connect(btnsslcert, &QToolButton::clicked, this,
            [this] { BrowseFile(edtsslcert, QStringLiteral("SSL certificate file")); });
    connect(btnsslca, &QToolButton::clicked, this, [this] { BrowseFile(edtsslca, QStringLiteral("CA file")); });
    connect(btnsslcapath, &QToolButton::clicked, this, [this] {
        QString folder = Dialogs().SelectFolder(this, QStringLiteral("CA folder"), edtsslcapath->text());
        if (!folder.isEmpty())
            edtsslcapath->setText(folder);
    });
    connect(btntest, &QPushButton::clicked, this, &TServerEditor::TestConnection);
    // The dialog closes only when validation and the save both succeed. A failure shows its
    // message and leaves the dialog open.
    connect(btnok, &QPushButton::clicked, this, [this] {
        if (ValidateInput() && SaveToCatalog())
            accept();
    });
    connect(btncancel, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(edtname, edthost);
    setTabOrder(edthost, edtport);
    setTabOrder(edtport, edtuser);
    setTabOrder(edtuser, edtpwd);
    setTabOrder(edtpwd, edtconfirm);
    setTabOrder(edtconfirm, ckbssl);
    setTabOrder(ckbssl, edtsslkey);
    setTabOrder(edtsslkey, btnsslkey);
    setTabOrder(btnsslkey, edtsslcert);
    setTabOrder(edtsslcert, btnsslcert);
    setTabOrder(btnsslcert, edtsslca);
    setTabOrder(edtsslca, btnsslca);
    setTabOrder(btnsslca, edtsslcapath);
    setTabOrder(edtsslcapath, btnsslcapath);
    setTabOrder(btnsslcapath, edtsslcipher);
    setTabOrder(edtsslcipher, btntest);
    setTabOrder(btntest, btnok);
    setTabOrder(btnok, btncancel);
    edtname->setFocus();
    setMinimumWidth(420);
}

// Disabled SSL fields keep their text, and FormRow saves that text whether or not SSL is checked.
void TServerEditor::UpdateSslControls()
{
    bool on = ckbssl->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(edtsslkey), static_cast<QWidget*>(btnsslkey),
                       static_cast<QWidget*>(edtsslcert), static_cast<QWidget*>(btnsslcert),
                       static_cast<QWidget*>(edtsslca), static_cast<QWidget*>(btnsslca),
                       static_cast<QWidget*>(edtsslcapath), static_cast<QWidget*>(btnsslcapath),
                       static_cast<QWidget*>(edtsslcipher)})
        w->setEnabled(on);
}

// The picker starts from the field's current text. Cancelling it leaves the field unchanged.
void TServerEditor::BrowseFile(QLineEdit* target, const QString& caption)
{
    QString file = Dialogs().OpenFileName(this, caption, target->text(),
                                          QStringLiteral("PEM files (*.pem *.crt *.key);;All files (*)"));
    if (!file.isEmpty())
        target->setText(file);
}

bool TServerEditor::LoadFromCatalog()
{
    TServerRow row;
    // A missing data module is handled the same way as a failed load.
    TRowLoad loaded = dm ? row.LoadById(*dm, serverId_) : TRowLoad::Failed;
    if (loaded == TRowLoad::Failed) {
        // The data module has shown the database's reason.
        Dialogs().ShowMessage(parentWidget(), QStringLiteral("Failed to load the MySQL server settings."));
        return false;
    }
    if (loaded == TRowLoad::NotFound) {
        Dialogs().ShowMessage(parentWidget(),
                              QStringLiteral("The MySQL server no longer exists; it may have been deleted."));
        return false;
    }
    edtname->setText(QString::fromStdString(row.servername));
    edthost->setText(QString::fromStdString(row.dbhost));
    // A port outside 1-65535 (stored before ports were checked) shows as 3306 to be corrected.
    edtport->setValue(row.port >= 1 && row.port <= 65535 ? row.port : 3306);
    edtuser->setText(QString::fromStdString(row.dbuser));
    edtpwd->setText(QString::fromStdString(row.dbpwd));
    // The confirmation field is filled with the loaded password, so an unchanged password passes
    // the match check.
    edtconfirm->setText(edtpwd->text());
    ckbssl->setChecked(row.sslconn == 1);
    edtsslkey->setText(QString::fromStdString(row.key_path));
    edtsslcert->setText(QString::fromStdString(row.cert_path));
    edtsslca->setText(QString::fromStdString(row.ca_path));
    edtsslcapath->setText(QString::fromStdString(row.pem_path));
    edtsslcipher->setText(QString::fromStdString(row.cipher));
    // Rows of other tools or older versions may hold more than a field takes, or bytes
    // that are not UTF-8: written back as they were unless the user changes them. The
    // server name above all, which the jobs use to find their server.
    const std::pair<QLineEdit*, const std::string*> fields[] = {
        {edtname, &row.servername}, {edthost, &row.dbhost},        {edtuser, &row.dbuser},
        {edtpwd, &row.dbpwd},       {edtsslkey, &row.key_path},    {edtsslcert, &row.cert_path},
        {edtsslca, &row.ca_path},   {edtsslcapath, &row.pem_path}, {edtsslcipher, &row.cipher}};
    // Each field's shown text is recorded after setText, so it is compared against what the
    // control actually holds after any cut at the maximum length.
    for (const auto& [edit, stored] : fields)
        kept_[edit].Load(*stored, edit->text());
    loadedName_ = row.servername;
    return true;
}

// A field with no loaded entry, as in a new server, gives its trimmed text. An unchanged loaded
// field gives its stored bytes. For example, stored "db1 " shown unchanged saves "db1 ", but an
// edit to "db2 " saves "db2".
std::string TServerEditor::Kept(const QLineEdit* edit) const
{
    const auto it = kept_.find(edit);
    const std::string typed = Std(Trimmed(edit));
    return it == kept_.end() ? typed : it->second.ToSave(edit->text(), typed);
}

// Port and SSL flag come straight from the spin box and checkbox, and sslconn is always 0 or 1.
// Every text column goes through Kept.
TServerRow TServerEditor::FormRow() const
{
    TServerRow row;
    row.id = serverId_;
    row.servername = Kept(edtname);
    row.dbhost = Kept(edthost);
    row.port = edtport->value();
    row.dbuser = Kept(edtuser);
    row.dbpwd = Kept(edtpwd);
    row.sslconn = ckbssl->isChecked() ? 1 : 0;
    row.key_path = Kept(edtsslkey);
    row.cert_path = Kept(edtsslcert);
    row.ca_path = Kept(edtsslca);
    row.pem_path = Kept(edtsslcapath);
    row.cipher = Kept(edtsslcipher);
    return row;
}

// Each failure shows one message and stops the checks that follow. The local checks come first and
// the catalogue query comes last.
bool TServerEditor::ValidateInput()
{
    auto fail = [this](const QString& text) {
        Dialogs().ShowMessage(this, text);
        return false;
    };
    const QString name = Trimmed(edtname);
    if (name.isEmpty())
        return fail(QStringLiteral("The server name is required."));
    if (Trimmed(edthost).isEmpty())
        return fail(QStringLiteral("The host is required."));
    // The spin box's own text is checked, because value() alone cannot tell that the field was
    // cleared.
    if (edtport->text().trimmed().isEmpty())
        return fail(QStringLiteral("The port is required."));
    if (Trimmed(edtuser).isEmpty())
        return fail(QStringLiteral("The user is required."));
    if (!edtport->hasAcceptableInput())
        return fail(QStringLiteral("The port number is not valid: it must be a number from 1 to 65535."));
    if (edtpwd->text() != edtconfirm->text())
        return fail(QStringLiteral("Passwords are not identical."));

    // The agent finds a server by its name, so no two rows may share one (the catalogue
    // compares names without regard to letter case). The row being edited is left out,
    // so that a change of letter case alone is possible.
    const std::string saved = Kept(edtname);
    // Editing with the exact loaded name skips the query. Renaming "Main" to "MAIN" does not skip
    // it, but id<> leaves this row out, so only other rows can clash.
    if (serverId_ != 0 && saved == loadedName_)
        return true;
    const std::string quoted = SqlQuote(saved);
    std::unique_ptr<TQuery> q =
        serverId_ != 0
            ? OpenQuery("select count(*) as rc from tblserver where servername=%s and id<>%d", quoted.c_str(), serverId_)
            : OpenQuery("select count(*) as rc from tblserver where servername=%s", quoted.c_str());
    // A failed or empty query rejects the input. A busy catalogue has already shown its message,
    // so it adds no second box.
    if (!q || q->Eof())
        return CatalogBusyShown() ? false : fail(QStringLiteral("Failed to check whether the server name is taken."));
    if (GetFieldInt(*q, "rc") > 0)
        return fail(QStringLiteral("The server name '") + edtname->text() + QStringLiteral("' is already taken."));
    return true;
}

// Update mode adds a where clause on this row's id, and a new server is inserted. The same
// statement builder also produces the text shown in error messages.
std::string TServerEditor::SaveStatement(bool maskPassword) const
{
    const TServerRow row = FormRow();
    TSqlMaker maker("tblserver", 0);
    if (serverId_ != 0)
        maker.SetUpdateMode();
    else
        maker.SetInsertMode();
    maker.AddString("servername", row.servername);
    maker.AddString("dbhost", row.dbhost);
    maker.AddInteger("port", row.port);
    maker.AddInteger("sslconn", row.sslconn);
    maker.AddString("dbuser", row.dbuser);
    // Masking replaces a non-empty password with six asterisks, so a failure message never shows
    // the real one. An empty password stays empty.
    maker.AddString("dbpwd", maskPassword && !row.dbpwd.empty() ? std::string("******") : row.dbpwd);
    maker.AddString("key_path", row.key_path);
    maker.AddString("cert_path", row.cert_path);
    maker.AddString("ca_path", row.ca_path);
    maker.AddString("pem_path", row.pem_path);
    maker.AddString("cipher", row.cipher);
    std::string sql = maker.GetSql();
    if (serverId_ != 0)
        sql += " where id=" + std::to_string(serverId_);
    return sql;
}

bool TServerEditor::SaveToCatalog()
{
    if (ExecSQL("%s", SaveStatement(false).c_str()))
        return true;
    // A busy catalogue has said so already; the dialog stays open for another try.
    if (CatalogBusyShown())
        return false;
    // The statement shown in the message is rebuilt with the password masked.
    Dialogs().ShowMessage(this, QStringLiteral("The server could not be saved.\n\nStatement: ") + QString::fromStdString(SaveStatement(true)));
    return false;
}

MYSQL_CONN_INFO TServerEditor::FormConnInfo() const
{
    return FormRow().ConnInfo();
}

// Puts the button and cursor back into the idle state, ready for the next test.
void TServerEditor::EndTest()
{
    testRunning_ = false;
    unsetCursor();
    btntest->setText(QStringLiteral("&Test"));
}

// A press during a running test only stops waiting for it. The worker itself keeps running to its
// end, and its answer is ignored.
void TServerEditor::TestConnection()
{
    if (testRunning_) {
        // Stop waiting: the answer, when it comes, is dropped.
        ++testTicket_;
        EndTest();
        return;
    }
    // Validation includes the name-uniqueness query, so a name that is already taken also blocks a
    // test.
    if (!ValidateInput())
        return;
    MYSQL_CONN_INFO info = FormConnInfo();
    // Each timeout is capped at 10 seconds, so the test gives up on a silent server within that
    // time.
    info.timeouts.connect = Capped(info.timeouts.connect);
    info.timeouts.read = Capped(info.timeouts.read);
    info.timeouts.write = Capped(info.timeouts.write);
    // Each test takes a new ticket. For example, test 1 holds ticket 1, and Stop raises the
    // counter to 2, so when test 1 finishes it sees 1 != 2 and returns without a message. The next
    // test then gets 3.
    const int ticket = ++testTicket_;
    testRunning_ = true;
    btntest->setText(QStringLiteral("&Stop test"));
    setCursor(Qt::BusyCursor);
    using Outcome = std::pair<bool, std::string>;
    auto* watcher = new QFutureWatcher<Outcome>(this);
    // The watcher is parented to the dialog and deletes itself after finishing. The cursor and
    // button are reset only for the current ticket.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, ticket] {
        watcher->deleteLater();
        if (ticket != testTicket_)
            return;
        EndTest();
        const Outcome outcome = watcher->result();
        if (outcome.first)
            Dialogs().ShowMessage(this, QStringLiteral("The settings are correct: the server answered."));
        else
            Dialogs().ShowMessage(this, QStringLiteral("Could not connect to the MySQL server: ") +
                                            QString::fromStdString(outcome.second).trimmed());
    });
    // The connection details are copied into the worker by value. The outcome carries the success
    // flag and the error text left in that copy.
    watcher->setFuture(QtConcurrent::run(ServerWorkPool(), [info]() mutable {
        MySqlHandle conn(ConnectMySql(info));
        return Outcome(conn != nullptr, info.error);
    }));
}

// The dialog lives on the stack. When Loaded() is false it is never opened, and the load step has
// already shown why.
bool EditServer(int serverId, QWidget* parent)
{
    TServerEditor editor(serverId, parent);
    if (!editor.Loaded())
        return false;
    return editor.exec() == QDialog::Accepted;
}
