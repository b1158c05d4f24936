/*
 * Asks for a recipient address in an editable combo box seeded from a history file. The history is
 * loaded in the constructor and saved in the destructor, so a cancelled dialog saves it too.
 * AskRecipientAddress reads the text before its local dialog goes out of scope.
 */
#include "get_email_address.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "manager_helpers.h"

namespace {
constexpr const char* kHistoryFile = "emailto.txt";
}

TEmailAddressDialog::TEmailAddressDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Please Enter an Email Address"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    edtmailto = new QComboBox(this);
    edtmailto->setEditable(true);
    // NoInsert keeps typed text out of the list while the dialog is open; the list changes only
    // through the history helpers.
    edtmailto->setInsertPolicy(QComboBox::NoInsert);
    edtmailto->setAccessibleName(QStringLiteral("Send To"));
    edtmailto->setMinimumContentsLength(30);
    auto* label = new QLabel(QStringLiteral("&Send To"), this);
    label->setBuddy(edtmailto);
    row->addWidget(label);
    row->addWidget(edtmailto, 1);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    btnok = new QPushButton(QStringLiteral("OK"), this);
    btnok->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addStretch();
    buttons->addWidget(btnok);
    buttons->addWidget(Button2);
    layout->addLayout(buttons);
    connect(btnok, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    LoadComboHistory(edtmailto, kHistoryFile);
    // The first history entry is placed in the box, ready to accept. With no history the box
    // starts empty.
    if (edtmailto->count() > 0)
        edtmailto->setCurrentIndex(0);
    edtmailto->setFocus();
}

TEmailAddressDialog::~TEmailAddressDialog()
{
    // A history that cannot be written only loses the suggestion next time.
    SaveComboHistory(edtmailto, kHistoryFile);
}

QString AskRecipientAddress(QWidget* parent)
{
    TEmailAddressDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    // Surrounding spaces are dropped, so an accepted box holding only spaces gives an empty
    // string, as a cancel does.
    return dialog.edtmailto->currentText().trimmed();
}
