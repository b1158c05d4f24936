#pragma once
#include <QDialog>

class QLabel;
class QTimer;

// The splash window while the main window is being made: no border, on top, centred on
// the screen; it closes itself showMs milliseconds after it was made. With showMs 0 or
// less exec() returns at once without showing anything.
class TFrontPage : public QDialog {
    Q_OBJECT
public:
    TFrontPage(QWidget* parent, int showMs);
    int exec() override;
    // The web address of Vandrel.ini's [web] home; hidden when there is none.
    QLabel* HomeLabel() const { return lbhome_; }

private:
    QLabel* lbhome_ = nullptr;
    QTimer* closetimer_ = nullptr;
    int showMs_ = 0;
};
