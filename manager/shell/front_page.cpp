/*
 * Shows a borderless, always-on-top splash with the program name, description, short version and
 * home address, centred on the primary screen. A single-shot timer accepts the dialog showMs
 * milliseconds after construction. exec() skips showing altogether when that time is not positive.
 */
#include "front_page.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "manager_helpers.h"

TFrontPage::TFrontPage(QWidget* parent, int showMs)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), showMs_(showMs)
{
    setObjectName(QStringLiteral("frontpage"));
    auto* name = new QLabel(QStringLiteral("Vandrel"), this);
    QFont big = name->font();
    // The name is drawn at three times the default point size.
    big.setPointSizeF(big.pointSizeF() * 3);
    big.setBold(true);
    name->setFont(big);
    name->setAlignment(Qt::AlignCenter);
    auto* what = new QLabel(QStringLiteral("Backup, restore and synchronization for MySQL and MariaDB"), this);
    what->setAlignment(Qt::AlignCenter);
    auto* version = new QLabel(QStringLiteral("v") + QString::fromStdString(GetShortVersion(ProgramVersion())), this);
    version->setAlignment(Qt::AlignCenter);
    // Only a real address is shown (the same rule as every web link of the manager).
    const QUrl home = HomePageUrl();
    lbhome_ = new QLabel(home.toString(), this);
    lbhome_->setObjectName(QStringLiteral("lbhome"));
    lbhome_->setAlignment(Qt::AlignCenter);
    lbhome_->setVisible(!home.isEmpty());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 32, 40, 32);
    layout->addWidget(name);
    layout->addWidget(what);
    layout->addWidget(version);
    layout->addWidget(lbhome_);
    // Sizing to the contents first makes rect() the final size, so the centring below puts the
    // window's middle on the screen's middle.
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    closetimer_ = new QTimer(this);
    closetimer_->setSingleShot(true);
    connect(closetimer_, &QTimer::timeout, this, &QDialog::accept);
    // A non-positive time starts the timer at 0 ms; exec() stops it again before it can fire.
    closetimer_->start(showMs > 0 ? showMs : 0);
}

int TFrontPage::exec()
{
    // Here the dialog is never shown. The result is set to Accepted so result() agrees with the
    // value returned.
    if (showMs_ <= 0) {
        closetimer_->stop();
        setResult(QDialog::Accepted);
        return QDialog::Accepted;
    }
    return QDialog::exec();
}
