#pragma once
#include <map>
#include <string>

#include <QDialog>

#include "mysql_client.h"
#include "manager_helpers.h"
#include "catalog_rows.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

// The editor of one tblserver row: name, address, account and TLS settings, a connection
// test, and the save.
class TServerEditor : public QDialog {
    Q_OBJECT
public:
    // serverId 0: a new server. The row is read here, before the dialog shows.
    explicit TServerEditor(int serverId = 0, QWidget* parent = nullptr);

    // False when the row could not be read (the user has been told); such an editor
    // must not be shown, or OK would overwrite the row with the form's defaults.
    bool Loaded() const { return loaded_; }
    int ServerId() const { return serverId_; }

    // The first failing check shows its message and gives false.
    bool ValidateInput();
    // Inserts or updates the row; false when it failed (the user has been told).
    bool SaveToCatalog();
    // Connects with the form's settings on a worker and says how it went; the window
    // answers meanwhile, and the button (then "Stop test") gives up the wait. Closing the
    // dialog drops the outcome. Nothing is saved.
    void TestConnection();
    bool TestRunning() const { return testRunning_; }
    // The row the form holds, trimmed as it is saved, and its connection settings.
    TServerRow FormRow() const;
    MYSQL_CONN_INFO FormConnInfo() const;

    QLineEdit* edtname = nullptr;
    QLineEdit* edthost = nullptr;
    QSpinBox* edtport = nullptr;
    QLineEdit* edtuser = nullptr;
    QLineEdit* edtpwd = nullptr;
    QLineEdit* edtconfirm = nullptr;
    QCheckBox* ckbssl = nullptr;
    QLineEdit* edtsslkey = nullptr;
    QLineEdit* edtsslcert = nullptr;
    QLineEdit* edtsslca = nullptr;
    QLineEdit* edtsslcapath = nullptr;
    QLineEdit* edtsslcipher = nullptr;
    QToolButton* btnsslkey = nullptr;
    QToolButton* btnsslcert = nullptr;
    QToolButton* btnsslca = nullptr;
    QToolButton* btnsslcapath = nullptr;
    QPushButton* btnok = nullptr;
    QPushButton* btncancel = nullptr;
    QPushButton* btntest = nullptr;

private:
    void BuildUi();
    bool LoadFromCatalog();
    void UpdateSslControls();
    void BrowseFile(QLineEdit* target, const QString& caption);
    // The statement of the save; maskPassword puts asterisks in place of the password.
    std::string SaveStatement(bool maskPassword) const;

    // The text a save writes for a field: the stored one while the field shows what it
    // was loaded with (a value it cannot hold whole), else the trimmed field.
    std::string Kept(const QLineEdit* edit) const;
    void EndTest();

    int serverId_;
    std::string loadedName_;  // servername as stored
    std::map<const QLineEdit*, TKeptText> kept_;
    bool loaded_ = true;
    bool testRunning_ = false;
    int testTicket_ = 0;  // only the latest test's answer is shown
};

// Runs the editor modally for a row (0: a new server). True only when it ended with OK,
// i.e. the row was saved. An editor whose row cannot be read is not shown.
bool EditServer(int serverId, QWidget* parent = nullptr);
