/*
 * Shows a frameless, always-on-top dialog with the program name that accepts itself showMs_
 * milliseconds after each time it is shown.
 */
#include "Frontpage.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

TfFrontPage::TfFrontPage(QWidget* parent, int showMs) : QDialog(parent), showMs_(showMs)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Vandrel"), this));
}

void TfFrontPage::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    QTimer::singleShot(showMs_, this, &QDialog::accept);
}
