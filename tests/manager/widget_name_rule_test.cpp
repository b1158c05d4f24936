// The name-rule widget: texts in, controls, texts out, and the file names the agent makes
// of what it writes.
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include "widget_name_rule.h"
#include "date_time.h"
#include "dump_options.h"
#include "manager_fixture.h"

namespace {

class NameRuleWidgetTest : public ::testing::Test {
protected:
    QApplication& app_ = TestApp();  // before any widget
    TScriptedDialogs boxes_;
};

// SetRule reads the first character of the text as the mode and the rest as the pattern: a leading
// '1' or '2' selects the custom button, while '0', an empty text or no call at all leaves the
// default. The pattern after the mode character is kept exactly, spaces and quotes included.
// GetRule writes '1' plus the field text for a custom rule, so "2[date]\x" comes back as
// "1[date]\x".
TEST_F(NameRuleWidgetTest, TextsInControlsAndTextsOut)
{
    // The field starts with this text. A default rule still reads back as
    // "0[server]_[database]_[table]_[datetime]", which has no "[date]\" part.
    const QString initial = QStringLiteral("[date]\\[server]_[database]_[table]_[datetime]");
    struct Case {
        const char* in;  // "-" for none
        // Which button is expected to be checked; the field is expected to be enabled exactly when
        // this is true.
        bool custom;
        const char* edit;  // nullptr: the initial text
        // The expected GetRule text, its mode character included.
        const char* out;
    } cases[] = {
        {"-", false, nullptr, "0[server]_[database]_[table]_[datetime]"},
        {"", false, nullptr, "0[server]_[database]_[table]_[datetime]"},
        {"1backup_[database]", true, "backup_[database]", "1backup_[database]"},
        {"0anything", false, nullptr, "0[server]_[database]_[table]_[datetime]"},
        {"2[date]\\x", true, "[date]\\x", "1[date]\\x"},
        {"1 o'k 100% [server] ", true, " o'k 100% [server] ", "1 o'k 100% [server] "},
        {"1", true, "", "1"},
    };
    // A new widget for each case, so no state from one SetRule carries into the next.
    for (const Case& c : cases) {
        TWidgetNameRule widget;
        // The "-" marker skips SetRule entirely, so the first two cases show that no call and an
        // empty text give the same controls and the same output.
        if (std::string(c.in) != "-")
            widget.SetRule(QString::fromLatin1(c.in));
        EXPECT_EQ(widget.rbcustom->isChecked(), c.custom) << c.in;
        EXPECT_EQ(widget.rbdefault->isChecked(), !c.custom) << c.in;
        EXPECT_EQ(widget.edtcustom->isEnabled(), c.custom) << c.in;
        // For every default case the field still holds the initial text, because SetRule does not
        // overwrite it.
        EXPECT_EQ(widget.edtcustom->text(), c.edit ? QString::fromLatin1(c.edit) : initial) << c.in;
        EXPECT_EQ(widget.GetRule(), QString::fromLatin1(c.out)) << c.in;
    }
    // A default rule after a custom one keeps the custom text in the field.
    TWidgetNameRule widget;
    widget.SetRule(QStringLiteral("1mine"));
    // The default rule only switches the buttons and disables the field; the custom text stays in
    // place for a later switch back.
    widget.SetRule(QStringLiteral("0"));
    EXPECT_TRUE(widget.rbdefault->isChecked());
    EXPECT_FALSE(widget.edtcustom->isEnabled());
    EXPECT_EQ(widget.edtcustom->text(), QStringLiteral("mine"));
    EXPECT_EQ(widget.title(), QStringLiteral("Backup Name Rules"));
}

// The widget's output goes through read_name_rule and build_name_rule exactly as stored, with
// server "Srv1", database "Shop" and table "Orders". Going by the expected names, each placeholder
// becomes its value in brackets, "\" becomes "/" and ".dat" is appended. "Nightly" comes out as
// "nightly".
TEST_F(NameRuleWidgetTest, TheRuleExpandsAsTheAgentNamesFiles)
{
    // A fixed time keeps the [date] and [datetime] parts of the expected names constant.
    const TDateTime at = EncodeDateTime(2024, 5, 1, 10, 0, 0);
    struct Case {
        const char* in;
        const char* file;
    } cases[] = {
        {"-", "[Srv1]_[Shop]_[Orders]_[2024-05-01-10-00-00].dat"},
        {"1[date]\\[server]_[database]", "2024-05-01/[Srv1]_[Shop].dat"},
        {"1Nightly_[server]", "nightly_[Srv1].dat"},
    };
    for (const Case& c : cases) {
        TWidgetNameRule widget;
        if (std::string(c.in) != "-")
            widget.SetRule(QString::fromLatin1(c.in));
        // The whole GetRule text, mode character included, is handed to read_name_rule.
        const std::string rule = read_name_rule(widget.GetRule().toStdString());
        EXPECT_EQ(build_name_rule(rule, "Srv1", "Shop", "Orders", at, false), c.file) << c.in;
    }
}

// Validate fails for a custom rule whose text is empty or only spaces, and fills the message
// exactly when it fails. A default rule passes whatever the field holds.
TEST_F(NameRuleWidgetTest, AnEmptyCustomRuleIsRefused)
{
    struct Case {
        const char* in;
        bool ok;
    } cases[] = {
        {"1", false}, {"1   ", false}, {"0", true}, {"1x", true},
    };
    for (const Case& c : cases) {
        TWidgetNameRule widget;
        widget.SetRule(QString::fromLatin1(c.in));
        QString message;
        EXPECT_EQ(widget.Validate(message), c.ok) << c.in;
        EXPECT_EQ(message.isEmpty(), c.ok) << c.in;
    }
    TWidgetNameRule widget;
    // The window must be shown and active, or the focus check at the end cannot pass.
    widget.show();
    widget.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&widget));
    widget.SetRule(QStringLiteral("1"));
    // CheckInput shows the refusal as a scripted message box and moves focus to the field, rather
    // than returning the message.
    EXPECT_FALSE(widget.CheckInput());
    EXPECT_EQ(boxes_.messages, QStringList{QStringLiteral("Please input a backup name rule.")});
    EXPECT_TRUE(widget.edtcustom->hasFocus());
}

TEST_F(NameRuleWidgetTest, ChosenAndTypedByKeyboard)
{
    TWidgetNameRule widget;
    widget.show();
    widget.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&widget));
    widget.rbdefault->setFocus();
    QTest::keyClick(widget.rbdefault, Qt::Key_Down);  // arrows move between the two buttons
    EXPECT_TRUE(widget.rbcustom->isChecked());
    EXPECT_TRUE(widget.edtcustom->isEnabled());
    // Tab reaches the field only because the arrow key has just enabled it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), widget.edtcustom);
    // Selecting all first makes the typed text replace the initial pattern, so the rule ends up as
    // exactly "1[database]".
    widget.edtcustom->selectAll();
    QTest::keyClicks(widget.edtcustom, QStringLiteral("[database]"));
    EXPECT_EQ(widget.GetRule(), QStringLiteral("1[database]"));
    EXPECT_FALSE(widget.edtcustom->accessibleName().isEmpty());
}

}  // namespace
