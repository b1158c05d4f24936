/*
 * Builds the whole About box in its constructor: a large product-name panel beside a column of
 * version, home-page link, physical memory, a fixed notice and the update-check status, above an
 * OK button. The home link and the update text both come from the data folder's ini file as the
 * box is built. The labels and the home button are kept as members so the accessors can reach
 * them.
 */
#include "about_box.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDate>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "latest_version.h"
#include "manager_helpers.h"
#include "data_folder.h"
#include "helpers.h"
#include "ini_file.h"
#include "user_dialogs.h"

QString MemoryText()
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 when a figure is unknown, which makes the total 0; the product is formed in
    // unsigned 64-bit so it cannot wrap on large machines.
    unsigned long long bytes = pages > 0 && pageSize > 0 ? (unsigned long long)pages * (unsigned long long)pageSize : 0;
    // Integer division gives whole MiB: 4194304 pages of 4096 bytes are 17179869184 bytes, shown
    // as "16384 MB of memory".
    return QString::number(bytes / 1024 / 1024) + QStringLiteral(" MB of memory");
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent)
{
    // The short version in parentheses, shared by the window title and the version label.
    QString version = QStringLiteral(" (v") + QString::fromStdString(GetShortVersion(ProgramVersion())) + QStringLiteral(")");
    setWindowTitle(QStringLiteral("About ") + QStringLiteral("Vandrel") + version);

    auto* picture = new QLabel(QStringLiteral("Vandrel"), this);
    picture->setObjectName(QStringLiteral("picture"));
    QFont big = picture->font();
    // The product name stands in for a picture, drawn bold at 2.2 times the dialog's font size.
    big.setPointSizeF(big.pointSizeF() * 2.2);
    big.setBold(true);
    picture->setFont(big);
    picture->setAlignment(Qt::AlignCenter);
    picture->setMinimumSize(160, 120);
    picture->setFrameShape(QFrame::StyledPanel);

    lbversion_ = new QLabel(QStringLiteral("Vandrel") + version, this);
    lbversion_->setObjectName(QStringLiteral("lbversion"));
    lbMemory_ = new QLabel(MemoryText(), this);
    lbMemory_->setObjectName(QStringLiteral("lbMemory"));
    auto* notice = new QLabel(QStringLiteral("Backs up, restores and synchronizes MySQL and MariaDB databases.\n"
                                             "Backups, reports and settings stay on this machine."),
                              this);
    notice->setWordWrap(true);

    TIniFile ini(DataIniFile());
    TUpgradeSettings upgrade = ReadUpgradeSettings(ini, QDate::currentDate());
    // No built-in address: the site is the one [web] home names, and no link shows without it.
    home_ = HomePageUrl(ini);
    btnhome_ = new QPushButton(this);
    btnhome_->setObjectName(QStringLiteral("btnhome"));
    btnhome_->setFlat(true);
    // With no home page the button stays hidden and gets neither text nor a click handler.
    btnhome_->setVisible(!home_.isEmpty());
    if (!home_.isEmpty()) {
        btnhome_->setText(home_.toDisplayString());
        btnhome_->setCursor(Qt::PointingHandCursor);
        connect(btnhome_, &QPushButton::clicked, this, [this] {
            QCoreApplication::processEvents();
            Dialogs().OpenUrl(home_);
        });
    }
    lbupdate_ = new QLabel(this);
    lbupdate_->setObjectName(QStringLiteral("lbupdate"));
    lbupdate_->setWordWrap(true);
    // One of three texts: no url gives the off text; a url that is not https, or has no host, is
    // refused (an http address is refused even with a host); otherwise only the host is named.
    if (upgrade.url.isEmpty())
        lbupdate_->setText(UpdateCheckOffText());
    else if (upgrade.url.scheme() != QLatin1String("https") || upgrade.url.host().isEmpty())
        lbupdate_->setText(QStringLiteral("The update check is refused: [upgrade] url in Vandrel.ini is not an https address."));
    else
        lbupdate_->setText(QStringLiteral("Updates are looked for at %1.").arg(upgrade.url.host()));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* text = new QVBoxLayout;
    text->addWidget(lbversion_);
    text->addWidget(btnhome_, 0, Qt::AlignLeft);
    text->addWidget(lbMemory_);
    text->addWidget(notice);
    text->addWidget(lbupdate_);
    text->addStretch(1);

    auto* top = new QHBoxLayout;
    top->addWidget(picture);
    top->addLayout(text, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
    // The dialog takes its layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
