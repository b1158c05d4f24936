/*
 * Shows one checkbox for each dump option bit under four group captions, with spin boxes for
 * packet size and net buffer length, inside a scroll area. SetOptions parses stored text into the
 * controls and remembers both that text and what the controls would compose from it. GetOptions
 * returns the stored text unchanged when nothing composes differently, so a job that is only
 * opened keeps its text. Each number works the same way: a spin box value left as shown maps back
 * to the stored number, even if the box clamped it.
 */
#include "widget_backup_options.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include "dump_options.h"

namespace {

// The indices 0 to 3 here are the group values in TOptionRow.
const char* const kGroupCaptions[] = {"Backup Data", "Before Backup", "After Backup", "Performance"};

// group indexes kGroupCaptions, and bit is both the option's position in the mask and its slot in
// boxes_.
struct TOptionRow {
    int group;
    int bit;
    const char* caption;
};

// In the order the boxes show; which are on for a new job is kDefaultOptionMask.
const TOptionRow kOptionRows[] = {
    {0, 0, "Add a DROP DATABASE statement before each CREATE DATABASE statement."},
    {0, 1, "Allow creation of column names that are keywords."},
    {0, 2, "Add a DROP TABLE statement before each CREATE TABLE statement."},
    {0, 3, "Write INSERT DELAYED statements rather than INSERT statements."},
    {0, 4, "Include all MySQL-specific table options in the CREATE TABLE statements."},
    {0, 5, "For each table, surround the INSERT statements with disable and enable keys statements."},
    {0, 6, "Use multiple-row INSERT syntax that includes several VALUES lists."},
    {0, 7, "Dump binary columns using hexadecimal notation."},
    {0, 8, "Write INSERT statements with the IGNORE option."},
    {0, 14, "Dump stored routines (procedures and functions) from the dumped databases (MySQL 5.1.2 or later)."},
    {0, 20, "Add a DROP TRIGGER statement before each CREATE TRIGGER statement (MySQL 5.1.14 or later)."},
    {0, 9, "Sort each table's rows by its primary key, or by its first unique index."},
    {0, 10, "Quote database, table, and column names within backtick characters."},
    {1, 11, "Flush the MySQL server log files before starting the dump."},
    {1, 12, "Lock all tables before dumping them."},
    {2, 13, "Emit a FLUSH PRIVILEGES statement after dumping the mysql database."},
    {3, 15, "Compress all information sent between the client and the server if both support compression."},
    {3, 16, "Produce less verbose output."},
    {3, 17, "Retrieve rows for a table from the server a row at a time."},
    {3, 18, "Change the maximum size of the buffer for client/server communication:"},
    {3, 19, "When creating multiple-row INSERT statements, create rows up to"},
};

// The boxes of these two rows get a spin box for their number.
constexpr int kPacketBit = 18;
constexpr int kNetBufferBit = 19;

// What mysqldump takes: max_allowed_packet up to 2 GB, net_buffer_length from 4 KB to
// 16 MB in steps of 1 KB.
constexpr int kMaxPacketMegabytes = 2048;
constexpr int kMinNetBuffer = 4096;
constexpr int kMaxNetBuffer = 16 * 1024 * 1024;

}  // namespace

TWidgetBackupOptions::TWidgetBackupOptions(QWidget* parent) : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAccessibleName(QStringLiteral("mysqldump options"));
    outer->addWidget(scroll);
    auto* page = new QWidget(scroll);
    auto* layout = new QVBoxLayout(page);

    QGroupBox* groups[4];
    QVBoxLayout* groupLayouts[4];
    // The fixed count of four matches kGroupCaptions.
    for (int g = 0; g < 4; ++g) {
        groups[g] = new QGroupBox(QString::fromLatin1(kGroupCaptions[g]), page);
        groupLayouts[g] = new QVBoxLayout(groups[g]);
        layout->addWidget(groups[g]);
    }
    layout->addStretch();

    for (const TOptionRow& row : kOptionRows) {
        QGroupBox* group = groups[row.group];
        auto* box = new QCheckBox(QString::fromLatin1(row.caption), group);
        // For example, bit 10's box starts ticked exactly when (kDefaultOptionMask >> 10) & 1 is
        // set.
        box->setChecked((kDefaultOptionMask >> row.bit) & 1);
        boxes_[row.bit] = box;
        // The packet spin box sits on the same line as its box, followed by "MB".
        if (row.bit == kPacketBit) {
            auto* line = new QHBoxLayout;
            spnpacketsize = new QSpinBox(group);
            spnpacketsize->setRange(1, kMaxPacketMegabytes);
            spnpacketsize->setValue(8);
            spnpacketsize->setAccessibleName(QStringLiteral("Maximum packet size in megabytes"));
            line->addWidget(box);
            line->addWidget(spnpacketsize);
            line->addWidget(new QLabel(QStringLiteral("MB"), group));
            line->addStretch();
            groupLayouts[row.group]->addLayout(line);
        } else if (row.bit == kNetBufferBit) {
            groupLayouts[row.group]->addWidget(box);
            auto* line = new QHBoxLayout;
            spnnetbuffer = new QSpinBox(group);
            spnnetbuffer->setRange(kMinNetBuffer, kMaxNetBuffer);
            spnnetbuffer->setSingleStep(1024);
            spnnetbuffer->setValue(4096);
            spnnetbuffer->setAccessibleName(QStringLiteral("Net buffer length in bytes"));
            line->addSpacing(20);
            line->addWidget(spnnetbuffer);
            line->addStretch();
            groupLayouts[row.group]->addLayout(line);
        } else {
            groupLayouts[row.group]->addWidget(box);
        }
    }
    scroll->setWidget(page);
}

void TWidgetBackupOptions::SetOptions(const QString& text)
{
    int mask = 0, packetSize = 0, netBufferLength = 0;
    // The controls change only when ParseBackupOptions returns 3; otherwise they keep their
    // defaults.
    if (ParseBackupOptions(text.toStdString(), mask, packetSize, netBufferLength) == 3) {
        for (int bit = 0; bit < kOptionCount; ++bit)
            boxes_[bit]->setChecked((mask >> bit) & 1);
        spnpacketsize->setValue(packetSize);
        spnnetbuffer->setValue(netBufferLength);
        numbersLoaded_ = true;
        storedPacket_ = packetSize;
        // The shown value can differ from the stored one after clamping: a stored packet of 4096
        // shows as 2048, and leaving it at 2048 composes 4096 again.
        shownPacket_ = spnpacketsize->value();
        storedNetBuffer_ = netBufferLength;
        shownNetBuffer_ = spnnetbuffer->value();
    }
    // This flag is set even when parsing failed, so unparsed text comes back as long as the
    // controls still compose what they did at load.
    loaded_ = true;
    storedText_ = text;
    shownText_ = ComposeOptions();
}

QString TWidgetBackupOptions::ComposeOptions() const
{
    int mask = 0;
    for (int bit = 0; bit < kOptionCount; ++bit)
        if (boxes_[bit]->isChecked())
            mask |= 1 << bit;
    int packetSize = spnpacketsize->value();
    int netBufferLength = spnnetbuffer->value();
    // A spin box is read as changed only if its value differs from what it showed at load.
    if (numbersLoaded_ && packetSize == shownPacket_)
        packetSize = storedPacket_;
    if (numbersLoaded_ && netBufferLength == shownNetBuffer_)
        netBufferLength = storedNetBuffer_;
    return QString::fromStdString(FormatBackupOptions(mask, packetSize, netBufferLength));
}

QString TWidgetBackupOptions::GetOptions() const
{
    const QString text = ComposeOptions();
    // If any box or number was changed, the newly composed text replaces the stored text.
    return loaded_ && text == shownText_ ? storedText_ : text;
}
