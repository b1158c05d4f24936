#pragma once
#include <QString>
#include <QWidget>

class QCheckBox;
class QScrollArea;
class QSpinBox;

// The mysqldump options of a backup or synchronisation job: one check box per option bit
// in four groups, the packet size and the net buffer length. Reads and writes the job's
// backupoptions text.
class TWdigetBackupOptions : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOptionCount = 21;

    explicit TWdigetBackupOptions(QWidget* parent = nullptr);

    // Shows a backupoptions text when all three of its numbers scan; otherwise nothing
    // changes. Bits outside the options are not kept.
    void SetOptions(const QString& text);
    // The backupoptions text of the boxes and fields.
    QString GetOptions() const;

    // The box of an option bit (0 to 20).
    QCheckBox* OptionBox(int bit) const { return bit >= 0 && bit < kOptionCount ? boxes_[bit] : nullptr; }

    QScrollArea* scroll = nullptr;
    QSpinBox* spnpacketsize = nullptr;  // megabytes
    QSpinBox* spnnetbuffer = nullptr;   // bytes

private:
    QCheckBox* boxes_[kOptionCount] = {};
};
