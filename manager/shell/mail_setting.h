#pragma once
#include <cstdint>
#include <string>

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

// One mail account (a mailsettings row) in memory.
struct TMailServerSetting {
    int32_t id = 0;
    std::string alias;
    std::string server;
    int32_t port = 25;
    std::string sender;    // the outgoing mail box
    std::string account;
    std::string password;  // the stored text (EncryptPassword), never the password itself
    bool auth = true;
    bool ssl = false;
};

// The settings of one mail account, with a test mail.
class TMailSettingDialog : public QDialog {
    Q_OBJECT
public:
    explicit TMailSettingDialog(const TMailServerSetting& setting, QWidget* parent = nullptr);

    // The checks of OK (forTest: of the test mail); the first failing one shows its message.
    bool CheckInput(bool forTest);
    // The form's values into the record, the password as its stored text.
    void ApplyTo(TMailServerSetting& setting) const;
    // Asks for a recipient and starts a test mail; its outcome is shown when the server has
    // answered (mailTestFinished follows). Nothing is saved.
    void TestSettings();
    bool MailTestRunning() const { return testRunning_; }

    QLineEdit* edtname = nullptr;
    QLineEdit* edtmailserver = nullptr;
    QSpinBox* edtport = nullptr;
    QLineEdit* edtaddress = nullptr;
    QLineEdit* edtuser = nullptr;
    QLineEdit* edtpassword = nullptr;
    QLineEdit* edtconfirm = nullptr;
    QCheckBox* ckbssl = nullptr;
    QButtonGroup* authtype = nullptr;
    QRadioButton* authButtons[3] = {};
    QPushButton* btnok = nullptr;
    QPushButton* btncancel = nullptr;
    QPushButton* btntest = nullptr;

signals:
    void mailTestFinished();

private:
    bool testRunning_ = false;
};

// Runs the dialog for the record: true and the record updated when it ended with OK,
// false and the record unchanged otherwise.
bool EditMailServer(TMailServerSetting& setting, QWidget* parent = nullptr);
