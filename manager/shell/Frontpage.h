#pragma once
#include <QDialog>

// Placeholder front page until the full one lands: frameless, closes itself showMs after
// it is shown.
class TfFrontPage : public QDialog {
    Q_OBJECT
public:
    explicit TfFrontPage(QWidget* parent = nullptr, int showMs = 2000);

protected:
    void showEvent(QShowEvent* event) override;

private:
    int showMs_;
};
