#pragma once
#include <QDialog>

class QComboBox;
class QPushButton;

// Asks where a test mail goes; the addresses typed before are offered from the history
// file "emailto.txt", and the one typed now joins it however the dialog ends.
class TEmailAddressDialog : public QDialog {
    Q_OBJECT
public:
    explicit TEmailAddressDialog(QWidget* parent = nullptr);
    ~TEmailAddressDialog() override;

    QComboBox* edtmailto = nullptr;
    QPushButton* btnok = nullptr;
    QPushButton* Button2 = nullptr;
};

// The address typed, or "" when the dialog was cancelled.
QString AskRecipientAddress(QWidget* parent = nullptr);
