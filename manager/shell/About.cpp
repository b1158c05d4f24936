/*
 * Builds a plain about dialog: one label with the program name and the version from
 * ProgramVersion, and an OK button that accepts the dialog.
 */
#include "About.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "Managerhelpers.h"

TfAbout::TfAbout(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Vandrel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Vandrel %1").arg(QString::fromStdString(ProgramVersion())), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}
