#pragma once
#include <QDialog>

// Placeholder About box until the full one lands.
class TfAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfAbout(QWidget* parent = nullptr);
};
