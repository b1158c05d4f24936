#pragma once
#include <QString>
#include <QWidget>

class QCheckBox;
class QScrollArea;
class QSpinBox;

// The mysqldump options of a backup or synchronisation job: one check box per option bit
// in four groups, the packet size and the net buffer length. Reads and writes the job's
// backupoptions text.
class TWidgetBackupOptions : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOptionCount = 21;

    explicit TWidgetBackupOptions(QWidget* parent = nullptr);

    // Shows a backupoptions text when all three of its numbers scan; otherwise nothing
    // changes.
    void SetOptions(const QString& text);
    // The backupoptions text of the boxes and fields. What the panel cannot show is not
    // lost while the user leaves it: the text set last comes back as it was while nothing
    // on the panel changed, and a packet size or net buffer outside the fields' ranges
    // while its field is untouched. Bits outside the options go once a box changes.
    QString GetOptions() const;

    // The box of an option bit (0 to 20).
    QCheckBox* OptionBox(int bit) const { return bit >= 0 && bit < kOptionCount ? boxes_[bit] : nullptr; }

    QScrollArea* scroll = nullptr;
    QSpinBox* spnpacketsize = nullptr;  // megabytes
    QSpinBox* spnnetbuffer = nullptr;   // bytes

private:
    // The text of the boxes and fields, the loaded numbers standing for untouched fields.
    QString ComposeOptions() const;

    QCheckBox* boxes_[kOptionCount] = {};
    // The text set last, the panel's text right after, and the numbers it held with what
    // their fields showed of them.
    bool loaded_ = false;
    QString storedText_;
    QString shownText_;
    bool numbersLoaded_ = false;
    int storedPacket_ = 0, shownPacket_ = 0;
    int storedNetBuffer_ = 0, shownNetBuffer_ = 0;
};
