// The dump-options widget: texts in, controls, texts out, and what the agent makes of what
// it writes.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include "widget_backup_options.h"
#include "dump_options.h"
#include "manager_fixture.h"
#include "tab_chain.h"

namespace {

QCheckBox* BoxByCaption(QWidget* widget, const QString& caption)
{
    for (QCheckBox* box : widget->findChildren<QCheckBox*>())
        if (box->text() == caption)
            return box;
    return nullptr;
}

// The switches the agent builds from an options text.
std::string Switches(const QString& options)
{
    int mask = 0, packet = 0, net = 0;
    ParseBackupOptions(options.toStdString(), mask, packet, net);
    return build_dump_options(mask, packet, net, TDumpScope::Database);
}

class BackupOptionsWidgetTest : public ::testing::Test {
protected:
    QApplication& app_ = TestApp();  // before any widget
    TWidgetBackupOptions widget_;
};

TEST_F(BackupOptionsWidgetTest, EachBoxGivesItsSwitch)
{
    // Caption, group, switch: ticking that box alone adds exactly this switch to what the
    // options text gives with no box ticked.
    struct Case {
        const char* group;
        const char* caption;
        const char* switchText;
    } cases[] = {
        {"Backup Data", "Add a DROP DATABASE statement before each CREATE DATABASE statement.", " --add-drop-database"},
        {"Backup Data", "Allow creation of column names that are keywords.", " --allow-keywords"},
        {"Backup Data", "Add a DROP TABLE statement before each CREATE TABLE statement.", " --add-drop-table"},
        {"Backup Data", "Write INSERT DELAYED statements rather than INSERT statements.", " --delayed-insert"},
        {"Backup Data", "Include all MySQL-specific table options in the CREATE TABLE statements.", " --create-options"},
        {"Backup Data", "For each table, surround the INSERT statements with disable and enable keys statements.",
         " --disable-keys"},
        {"Backup Data", "Use multiple-row INSERT syntax that includes several VALUES lists.", " --extended-insert"},
        {"Backup Data", "Dump binary columns using hexadecimal notation.", " --hex-blob"},
        {"Backup Data", "Write INSERT statements with the IGNORE option.", " --insert-ignore"},
        {"Backup Data",
         "Dump stored routines (procedures and functions) from the dumped databases (MySQL 5.1.2 or later).",
         " --routines"},
        {"Backup Data", "Add a DROP TRIGGER statement before each CREATE TRIGGER statement (MySQL 5.1.14 or later).",
         " --add-drop-trigger"},
        {"Backup Data", "Sort each table's rows by its primary key, or by its first unique index.",
         " --order-by-primary"},
        {"Backup Data", "Quote database, table, and column names within backtick characters.", " --quote-names"},
        {"Before Backup", "Flush the MySQL server log files before starting the dump.", " --flush-logs"},
        {"After Backup", "Emit a FLUSH PRIVILEGES statement after dumping the mysql database.", " --flush-privileges"},
        {"Performance",
         "Compress all information sent between the client and the server if both support compression.",
         " --compress"},
        {"Performance", "Produce less verbose output.", " --compact"},
        {"Performance", "Retrieve rows for a table from the server a row at a time.", " --quick"},
        {"Performance", "Change the maximum size of the buffer for client/server communication:",
         " --max_allowed_packet=16M"},
        {"Performance", "When creating multiple-row INSERT statements, create rows up to",
         " --net_buffer_length=8192"},
    };
    widget_.SetOptions(QStringLiteral("0 16 8192"));
    const std::string none = Switches(widget_.GetOptions());
    EXPECT_EQ(none, " --no-create-db --skip-lock-tables --single-transaction");
    for (const Case& c : cases) {
        QCheckBox* box = BoxByCaption(&widget_, QString::fromLatin1(c.caption));
        ASSERT_NE(box, nullptr) << c.caption;
        auto* group = qobject_cast<QGroupBox*>(box->parentWidget());
        ASSERT_NE(group, nullptr) << c.caption;
        EXPECT_EQ(group->title(), QString::fromLatin1(c.group)) << c.caption;
        widget_.SetOptions(QStringLiteral("0 16 8192"));
        box->setChecked(true);
        std::string switches = Switches(widget_.GetOptions());
        const size_t at = switches.find(c.switchText);
        ASSERT_NE(at, std::string::npos) << c.caption << ": " << switches;
        switches.erase(at, std::string(c.switchText).size());
        EXPECT_EQ(switches, none) << c.caption;
    }
    // The lock box turns --skip-lock-tables into --lock-tables, which needs no snapshot; its
    // bit is 4096.
    widget_.SetOptions(QStringLiteral("0 8 4096"));
    BoxByCaption(&widget_, QStringLiteral("Lock all tables before dumping them."))->setChecked(true);
    EXPECT_EQ(widget_.GetOptions(), QStringLiteral("4096 8 4096"));
    EXPECT_EQ(Switches(widget_.GetOptions()), " --no-create-db --lock-tables");
    EXPECT_EQ(widget_.findChildren<QCheckBox*>().size(), TWidgetBackupOptions::kOptionCount);
}

// A text set and left alone comes back as it was, also what the panel cannot show; once a
// box changes, the boxes make the mask, while an untouched field still gives its stored
// number.
TEST_F(BackupOptionsWidgetTest, TextsInAndOut)
{
    struct Case {
        const char* in;
        const char* untouched;
        const char* boxChanged;  // the first box's tick turned over
    } cases[] = {
        {"-", "17412 8 4096", "17413 8 4096"},  // a new job: the defaults
        {"1 2", "1 2", "17413 8 4096"},         // not all three numbers: the defaults shown
        {"", "", "17413 8 4096"},
        {"x y z", "x y z", "17413 8 4096"},
        {"0 16 8192", "0 16 8192", "1 16 8192"},
        {"2097151 2048 16777216", "2097151 2048 16777216", "2097150 2048 16777216"},
        {"4194304 8 4096", "4194304 8 4096", "1 8 4096"},  // a bit beyond the options
        {"-1 8 4096", "-1 8 4096", "2097150 8 4096"},
        {"17412 0 200", "17412 0 200", "17413 0 200"},  // sizes the fields cannot show
        {"17412 4096 99999999", "17412 4096 99999999", "17413 4096 99999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        TWidgetBackupOptions widget;
        if (std::string(c.in) != "-")
            widget.SetOptions(QString::fromLatin1(c.in));
        EXPECT_EQ(widget.GetOptions(), QString::fromLatin1(c.untouched));
        widget.OptionBox(0)->toggle();
        EXPECT_EQ(widget.GetOptions(), QString::fromLatin1(c.boxChanged));
    }
    // A field the user sets gives its own number; the other keeps the stored one.
    TWidgetBackupOptions widget;
    widget.SetOptions(QStringLiteral("17412 0 200"));
    EXPECT_EQ(widget.spnpacketsize->value(), 1);
    EXPECT_EQ(widget.spnnetbuffer->value(), 4096);
    widget.spnpacketsize->setValue(16);
    EXPECT_EQ(widget.GetOptions(), QStringLiteral("17412 16 200"));

    widget_.SetOptions(QStringLiteral("0 16 8192"));
    for (QCheckBox* box : widget_.findChildren<QCheckBox*>())
        EXPECT_FALSE(box->isChecked()) << box->text().toStdString();
    EXPECT_EQ(widget_.spnpacketsize->value(), 16);
    EXPECT_EQ(widget_.spnnetbuffer->value(), 8192);
}

TEST_F(BackupOptionsWidgetTest, ReachedByKeyboardInsideItsScrollArea)
{
    widget_.resize(500, 300);  // smaller than its contents: the area scrolls
    widget_.show();
    widget_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&widget_));
    const QList<QWidget*> seen = TabChain(widget_.OptionBox(0));
    int boxes = 0;
    for (QWidget* w : seen)
        boxes += qobject_cast<QCheckBox*>(w) != nullptr;
    EXPECT_EQ(boxes, TWidgetBackupOptions::kOptionCount);
    // The packet field follows its box, the net buffer field the box above it.
    ASSERT_GE(ChainIndex(seen, widget_.spnpacketsize), 0);
    EXPECT_EQ(ChainIndex(seen, widget_.spnpacketsize), ChainIndex(seen, widget_.OptionBox(18)) + 1);
    EXPECT_EQ(ChainIndex(seen, widget_.spnnetbuffer), ChainIndex(seen, widget_.OptionBox(19)) + 1);
    // Tabbing down scrolls the focused box into view.
    widget_.OptionBox(0)->setFocus();
    for (int i = 0; i < 40 && QApplication::focusWidget() != widget_.OptionBox(19); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), widget_.OptionBox(19));
    const QRect area = widget_.scroll->viewport()->rect();
    const QRect box(widget_.OptionBox(19)->mapTo(widget_.scroll->viewport(), QPoint(0, 0)),
                    widget_.OptionBox(19)->size());
    EXPECT_TRUE(box.top() >= area.top() && box.bottom() <= area.bottom()) << box.y();
    EXPECT_FALSE(widget_.spnpacketsize->accessibleName().isEmpty());
    EXPECT_FALSE(widget_.spnnetbuffer->accessibleName().isEmpty());
}

}  // namespace
