#pragma once
#include <QDialog>

// Placeholder newer-version window until the full one lands.
class TfGetLatestVer : public QDialog {
    Q_OBJECT
public:
    explicit TfGetLatestVer(QWidget* parent = nullptr);
};

// Opens the newer-version window when a check is due ([upgrade] of Vandrel.ini).
void RunUpdateCheck(QWidget* parent);
