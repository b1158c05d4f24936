#pragma once
#include <QDialog>
#include <QUrl>

class QLabel;
class QPushButton;

// The About box: product and version, the machine's memory, the web site of [web] home
// (opened on a click; no link without it) and whether the update check is on or off.
class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);

    QLabel* VersionLabel() const { return lbversion_; }
    QLabel* MemoryLabel() const { return lbMemory_; }
    QLabel* UpdateLabel() const { return lbupdate_; }
    QPushButton* HomeButton() const { return btnhome_; }

private:
    QLabel* lbversion_ = nullptr;
    QLabel* lbMemory_ = nullptr;
    QLabel* lbupdate_ = nullptr;
    QPushButton* btnhome_ = nullptr;
    QUrl home_;
};

// Total physical memory as the About box shows it: whole MiB and " M Memory".
QString MemoryText();
