/*
 * Sets the newer-version window's title to the product name.
 */
#include "Getlatestver.h"

TfGetLatestVer::TfGetLatestVer(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Vandrel"));
}

void RunUpdateCheck(QWidget*)
{
}
