// The schedule widget: texts in, controls, texts out; its checks and its keyboard use.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QListWidget>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include "widget_scheduler.h"
#include "manager_fixture.h"
#include "tab_chain.h"
#include "schedule.h"

namespace {

QString Text(const char* body)
{
    // Wraps an element body in the declaration and the schedule root, each followed by a newline,
    // so Text("<type>1</type>") gives "<?xml
    // version=\"1.0\"?>\n<schedule><type>1</type></schedule>\n". The round-trip test compares the
    // widget's saved text with this exact layout. The body is read as Latin-1.
    return QStringLiteral("<?xml version=\"1.0\"?>\n<schedule>%1</schedule>\n").arg(QString::fromLatin1(body));
}

// Values of the elements of a schedule text.
std::string Element(const QString& text, const std::string& name)
{
    // Works on the first opening tag and the first closing tag of the name, so it expects one
    // element per name; "(missing)" makes an absent element show up as a readable mismatch in a
    // failing expectation.
    const std::string s = text.toStdString();
    const size_t begin = s.find("<" + name + ">");
    if (begin == std::string::npos)
        return "(missing)";
    // Skips "<", the name and ">": for "type" at position b, the value starts at b + 4 + 2.
    const size_t from = begin + name.size() + 2;
    return s.substr(from, s.find("</" + name + ">") - from);
}

class WidgetSchedulerTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the application exists before the dialogs and the
    // widget are constructed.
    QApplication& app_ = TestApp();  // before any widget
    // Later tests read its shown and messages lists to see what the widget put in front of the
    // user.
    TScriptedDialogs boxes_;
    TWidgetScheduler widget_;
};

// Stored type numbers do not follow combo order: stored 4 sits at position 3 and stored 3 at
// position 4. Unknown values such as 9 or -1 load as the weekly entry at position 2 and are saved
// back as "2", so a load never fails on an unknown type.
TEST_F(WidgetSchedulerTest, StoredTypesAndComboPositions)
{
    struct Case {
        const char* type;
        int position;
        // A pointer to member, so one table row can name which page of typepanels must be showing.
        QWidget* TWidgetScheduler::*panel;  // nullptr: the empty page
        const char* saved;
    } cases[] = {
        {"0", 0, nullptr, "0"},
        {"1", 1, nullptr, "1"},
        {"2", 2, &TWidgetScheduler::weekdaypanel, "2"},
        {"4", 3, &TWidgetScheduler::monthpanel, "4"},
        {"3", 4, &TWidgetScheduler::startuppanel, "3"},
        {"9", 2, &TWidgetScheduler::weekdaypanel, "2"},
        {"-1", 2, &TWidgetScheduler::weekdaypanel, "2"},
    };
    for (const Case& c : cases) {
        // Each case starts from the first entry rather than from the position the previous case
        // left behind.
        widget_.cmbtype->setCurrentIndex(0);
        const QString text =
            Text("<date>2024-05-01</date><time>08:00:00</time><until>23:59:59</until><type>%1</type>")
                .arg(QString::fromLatin1(c.type));
        ASSERT_TRUE(widget_.LoadFromXml(text)) << c.type;
        EXPECT_EQ(widget_.cmbtype->currentIndex(), c.position) << c.type;
        if (c.panel)
            EXPECT_EQ(widget_.typepanels->currentWidget(), widget_.*c.panel) << c.type;
        else
            EXPECT_EQ(widget_.typepanels->currentIndex(), 0) << c.type;
        // Saving writes the stored number, not the combo position: position 3 is written as "4".
        EXPECT_EQ(Element(widget_.SaveToXml(), "type"), c.saved) << c.type;
    }
}

// Weekdays are digits with Monday as "2" through Sunday as "1", and they are written back in
// Monday-to-Sunday order, so "12" returns as "21". Unknown characters drop out ("9x7" gives "7").
// Months and month days match only between commas, so "1,2" selects nothing and is written as ",".
// Day 33 is dropped, and 32 is kept as the last day. With no element at all, every weekday, every
// month and day 1 are chosen.
TEST_F(WidgetSchedulerTest, ListsInAndOut)
{
    struct Case {
        const char* weekdays;  // element body, "-" for none
        const char* months;
        const char* monthdays;
        const char* weekdaysOut;
        const char* monthsOut;
        const char* monthdaysOut;
    } cases[] = {
        // No element: the defaults.
        {"-", "-", "-", "2345671", ",1,2,3,4,5,6,7,8,9,10,11,12,", ",1,"},
        {"21", ",1,12,", ",32,", "21", ",1,12,", ",32,"},
        {"12", ",11,", ",31,", "21", ",11,", ",31,"},  // written Monday to Sunday; ,11, is not ,1,
        {"", ",", ",", "", ",", ","},
        {"9x7", "1,2", ",1,31,32,33,", "7", ",", ",1,31,32,"},
    };
    for (const Case& c : cases) {
        // Type 4 is the monthly schedule, whose page holds the month boxes and the day list.
        QString body = QStringLiteral("<type>4</type><date>2024-05-01</date><time>08:00:00</time><until>23:59:59</until>");
        auto add = [&body](const char* name, const char* value) {
            // "-" leaves the element out entirely, which is not the same as an empty element
            // (compare the first case with the fourth).
            if (std::string(value) != "-")
                body += QStringLiteral("<%1>%2</%1>").arg(QString::fromLatin1(name), QString::fromLatin1(value));
        };
        add("weekdays", c.weekdays);
        add("months", c.months);
        add("monthdays", c.monthdays);
        // The body only holds Latin-1 characters, so converting it to bytes and back through Text
        // loses nothing.
        ASSERT_TRUE(widget_.LoadFromXml(Text(body.toLatin1().constData())));
        const QString out = widget_.SaveToXml();
        EXPECT_EQ(Element(out, "weekdays"), c.weekdaysOut) << c.weekdays;
        EXPECT_EQ(Element(out, "months"), c.monthsOut) << c.months;
        EXPECT_EQ(Element(out, "monthdays"), c.monthdaysOut) << c.monthdays;
    }
    // The boxes themselves: Monday and Sunday, January and December, the last day.
    widget_.SetWeekdays(QString());
    // ckbweekday is indexed from Monday, so indexes 0 and 6 are Monday and Sunday, written as "2"
    // and "1".
    widget_.ckbweekday[0]->setChecked(true);
    widget_.ckbweekday[6]->setChecked(true);
    EXPECT_EQ(widget_.GetWeekdays(), QStringLiteral("21"));
    widget_.SetMonths(QStringLiteral(",11,"));
    // ",11," must not tick January: a plain substring match on "1" would.
    EXPECT_FALSE(widget_.ckbmonth[0]->isChecked());
    EXPECT_TRUE(widget_.ckbmonth[10]->isChecked());
    widget_.SetMonthDays(QString());
    // Row 31 is the 32nd row, the "last day" entry, which is stored as 32 rather than as a
    // calendar day.
    widget_.lstmonthdays->item(31)->setCheckState(Qt::Checked);
    EXPECT_EQ(widget_.lstmonthdays->item(31)->text(), QStringLiteral("The last day"));
    EXPECT_EQ(widget_.GetMonthDays(), QStringLiteral(",32,"));
}

TEST_F(WidgetSchedulerTest, ATextReadsIntoTheControlsAndBackUnchanged)
{
    // Every element, the two-space indentation and the newlines must come back exactly as given.
    // The element order is type, date, time, delay, weekdays, months, monthdays, repeat, every,
    // until, pause. The texts use a leap day, seconds in the times and a large interval.
    const QString texts[] = {
        Text("\n  <type>4</type>\n  <date>2096-02-29</date>\n  <time>02:30:05</time>\n  <delay>0</delay>\n"
             "  <weekdays>26</weekdays>\n  <months>,2,</months>\n  <monthdays>,29,32,</monthdays>\n"
             "  <repeat>1</repeat>\n  <every>90</every>\n  <until>17:00:01</until>\n  <pause>1</pause>\n"),
        Text("\n  <type>3</type>\n  <date>2024-05-01</date>\n  <time>00:00:00</time>\n  <delay>2880</delay>\n"
             "  <weekdays></weekdays>\n  <months>,</months>\n  <monthdays>,</monthdays>\n"
             "  <repeat>0</repeat>\n  <every>35791395</every>\n  <until>23:59:59</until>\n  <pause>0</pause>\n"),
    };
    for (const QString& text : texts) {
        ASSERT_TRUE(widget_.LoadFromXml(text)) << text.toStdString();
        EXPECT_EQ(widget_.SaveToXml(), text);
    }
    // The controls of the first text.
    ASSERT_TRUE(widget_.LoadFromXml(texts[0]));
    EXPECT_EQ(widget_.cmbtype->currentText(), QStringLiteral("Monthly"));
    EXPECT_EQ(widget_.dtpstartdate->date(), QDate(2096, 2, 29));
    EXPECT_EQ(widget_.dtpstarttime->time(), QTime(2, 30, 5));
    EXPECT_EQ(widget_.spndelay->value(), 0);
    EXPECT_TRUE(widget_.grprepeat->isChecked());
    // The repeat group being checked is what enables its interval field.
    EXPECT_TRUE(widget_.spnevery->isEnabled());
    EXPECT_EQ(widget_.spnevery->value(), 90);
    EXPECT_EQ(widget_.dtpuntil->time(), QTime(17, 0, 1));
    EXPECT_TRUE(widget_.ckbpause->isChecked());
    // Repeat off disables its fields.
    ASSERT_TRUE(widget_.LoadFromXml(texts[1]));
    EXPECT_FALSE(widget_.grprepeat->isChecked());
    EXPECT_FALSE(widget_.spnevery->isEnabled());
    EXPECT_FALSE(widget_.dtpuntil->isEnabled());
}

// A fresh widget saves a weekly schedule (stored "2") starting today, with delay 1, no weekday, no
// month and no month day, and repeat off with interval 10 and until 23:59:59.
TEST_F(WidgetSchedulerTest, ANewWidgetWritesAWeeklyScheduleOfToday)
{
    const QString out = widget_.SaveToXml();
    EXPECT_EQ(Element(out, "type"), "2");
    EXPECT_EQ(Element(out, "date"), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString());
    EXPECT_EQ(Element(out, "delay"), "1");
    EXPECT_EQ(Element(out, "weekdays"), "");
    EXPECT_EQ(Element(out, "months"), ",");
    EXPECT_EQ(Element(out, "monthdays"), ",");
    EXPECT_EQ(Element(out, "repeat"), "0");
    EXPECT_EQ(Element(out, "every"), "10");
    EXPECT_EQ(Element(out, "until"), "23:59:59");
    EXPECT_EQ(Element(out, "pause"), "0");
    // No weekday chosen yet: refused.
    QString message;
    // A weekly schedule with no weekday could never run, so the default state does not pass the
    // check.
    EXPECT_FALSE(widget_.Validate(message));
    EXPECT_EQ(message, QStringLiteral("Please select a weekday."));
}

TEST_F(WidgetSchedulerTest, EscapedTextsLoadAsPlainOnes)
{
    const QString plain = Text("<type>1</type><date>2024-05-01</date><time>08:00:00</time><until>17:00:00</until>"
                               "<repeat>1</repeat><every>30</every>");
    QString escaped = plain;
    // Quotes become backslash-quote and each newline becomes the four characters backslash, r,
    // backslash, n. This is the escaped form the widget must read like the plain one.
    escaped.replace(QStringLiteral("\""), QStringLiteral("\\\"")).replace(QStringLiteral("\n"), QStringLiteral("\\r\\n"));
    ASSERT_TRUE(escaped.contains(QStringLiteral("\\\"1.0\\\"")));
    // A second widget, so both texts are loaded into the same starting state and the two saved
    // texts can be compared.
    TWidgetScheduler other;
    ASSERT_TRUE(widget_.LoadFromXml(plain));
    QString error;
    ASSERT_TRUE(other.LoadFromXml(escaped, &error)) << error.toStdString();
    EXPECT_EQ(other.SaveToXml(), widget_.SaveToXml());
}

// Each unreadable case must return false, give an error that starts with the listed text and leave
// the saved text unchanged. So nothing may reach the controls before the whole text has been read.
// Malformed XML, a non-integer type, an unreadable date or time, and a fractional delay on a
// start-up schedule all count as unreadable.
TEST_F(WidgetSchedulerTest, AnUnreadableTextChangesNothing)
{
    const QString good = Text("<type>0</type><date>2024-05-01</date><time>08:00:00</time><until>23:59:59</until>");
    ASSERT_TRUE(widget_.LoadFromXml(good));
    const QString before = widget_.SaveToXml();
    struct Case {
        QString text;
        const char* error;
    } cases[] = {
        {QStringLiteral("<schedule><type>1</type>"), "Failed to read the schedule: The settings text is not well-formed XML"},
        {Text("<type>daily</type><date>2024-05-01</date><time>08:00:00</time><until>23:59:59</until>"),
         "Failed to read the schedule: 'daily' is not a valid integer value"},
        {Text("<type>1</type><date>01.05.2024</date><time>08:00:00</time><until>23:59:59</until>"),
         "Failed to read the schedule: Cannot read the date '01.05.2024'."},
        {Text("<type>1</type><date>2024-05-01</date><time>8 Uhr</time><until>23:59:59</until>"),
         "Failed to read the schedule: Cannot read the time '8 Uhr'."},
        {Text("<type>3</type><date>2024-05-01</date><time>08:00:00</time><until>23:59:59</until><delay>1.5</delay>"),
         "Failed to read the schedule: '1.5' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(widget_.LoadFromXml(c.text, &error)) << c.text.toStdString();
        EXPECT_TRUE(error.startsWith(QString::fromLatin1(c.error))) << error.toStdString();
        EXPECT_EQ(widget_.SaveToXml(), before) << c.text.toStdString();
    }
    // An empty text is no schedule to show: nothing changes, and no failure.
    EXPECT_TRUE(widget_.LoadFromXml(QString()));
    EXPECT_EQ(widget_.SaveToXml(), before);
    // A delay the schedule does not use does not spoil it.
    ASSERT_TRUE(widget_.LoadFromXml(
        Text("<type>1</type><date>2024-05-01</date><time>08:00:00</time><until>23:59:59</until><delay>x</delay>")));
    // For a daily schedule the bad delay is not read: the load succeeds and the saved delay is 10.
    EXPECT_EQ(Element(widget_.SaveToXml(), "delay"), "10");
    // None of these failures opened a dialog; they are reported only through the error string.
    EXPECT_TRUE(boxes_.shown.isEmpty());
}

// Monthly checks go in a fixed order: months first, then days, then whether any chosen day exists
// in any chosen month. February with days 30 and 31 fails, and so do the 30-day months with day
// 31. February 29 passes because leap years have it, and "last day" (32) always exists.
TEST_F(WidgetSchedulerTest, ChecksRefuseSchedulesThatCanNeverRun)
{
    struct Case {
        const char* body;
        const char* message;  // "" when the schedule passes
    } cases[] = {
        {"<type>2</type><weekdays></weekdays>", "Please select a weekday."},
        {"<type>2</type><weekdays>7</weekdays>", ""},
        {"<type>1</type><weekdays></weekdays><months>,</months><monthdays>,</monthdays>", ""},
        {"<type>0</type><weekdays></weekdays>", ""},
        {"<type>4</type><months>,</months><monthdays>,</monthdays>", "Please select a month."},
        {"<type>4</type><months>,3,</months><monthdays>,</monthdays>", "Please select a month day."},
        {"<type>4</type><months>,2,</months><monthdays>,30,31,</monthdays>",
         "None of the selected days falls in the selected months."},
        {"<type>4</type><months>,4,6,9,11,</months><monthdays>,31,</monthdays>",
         "None of the selected days falls in the selected months."},
        {"<type>4</type><months>,2,</months><monthdays>,29,</monthdays>", ""},
        {"<type>4</type><months>,4,</months><monthdays>,31,32,</monthdays>", ""},
        {"<type>3</type><delay>0</delay>", ""},
        // An interval below one minute cannot be shown: the field holds its least value.
        {"<type>1</type><repeat>1</repeat><every>0</every>", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(widget_.LoadFromXml(
            Text((std::string("<date>2024-05-01</date><time>08:00:00</time><until>23:59:59</until>") + c.body).c_str())))
            << c.body;
        QString message;
        // An empty expected message (first character zero) means the check must pass.
        EXPECT_EQ(widget_.Validate(message), *c.message == 0) << c.body;
        EXPECT_EQ(message, QString::fromLatin1(c.message)) << c.body;
        // What passes has a next run (or none only for the start-up delay and past times).
        if (*c.message == 0 && widget_.GetType() != stStartupDelay) {
            const TNextRun next = CalcNextRunTime(widget_.SaveToXml().toStdString(), EncodeWallClock(2024, 4, 1));
            EXPECT_EQ(next.kind, TNextRunKind::Time) << c.body;
        }
    }
    // The last case loaded interval 0, and the spin box holds it at its minimum of 1.
    EXPECT_EQ(widget_.spnevery->value(), 1);
}

TEST_F(WidgetSchedulerTest, AFailedCheckIsToldAndFocusesTheControl)
{
    // The window must be shown and active, or hasFocus below could not become true.
    widget_.show();
    widget_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&widget_));
    ASSERT_TRUE(widget_.LoadFromXml(Text("<type>4</type><date>2024-05-01</date><time>08:00:00</time>"
                                         "<until>23:59:59</until><months>,2,</months><monthdays>,31,</monthdays>")));
    // CheckInput shows the failure text through the dialog layer and moves focus to the control at
    // fault.
    EXPECT_FALSE(widget_.CheckInput());
    EXPECT_EQ(boxes_.messages, QStringList{QStringLiteral("None of the selected days falls in the selected months.")});
    EXPECT_TRUE(widget_.lstmonthdays->hasFocus());
    // Rows are zero-based, so row 27 is day 28, which February has.
    widget_.lstmonthdays->item(27)->setCheckState(Qt::Checked);  // the 28th
    EXPECT_TRUE(widget_.CheckInput());
    // Still one message: a passing check shows nothing new.
    EXPECT_EQ(boxes_.messages.size(), 1);
}

// TabChain walks focus order from the type combo. ChainIndex returns -1 for a widget that is not
// in the chain, which is what has tests.
TEST_F(WidgetSchedulerTest, EveryControlIsReachedByKeyboard)
{
    widget_.show();
    widget_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&widget_));
    auto chain = [this]() { return TabChain(widget_.cmbtype); };
    auto has = [](const QList<QWidget*>& list, QWidget* w) { return ChainIndex(list, w) >= 0; };
    // Monthly: the month boxes and the day list come between the start time and the repeat box.
    widget_.SetTypeIndex(stMonthly);
    widget_.ShowTypePanels();
    // The repeat group is checked so its interval and until fields are enabled; they are expected
    // in the chain.
    widget_.grprepeat->setChecked(true);
    QList<QWidget*> seen = chain();
    QList<QWidget*> expected = {widget_.cmbtype, widget_.dtpstartdate, widget_.dtpstarttime};
    for (QCheckBox* box : widget_.ckbmonth)
        expected << box;
    expected << widget_.lstmonthdays << widget_.grprepeat << widget_.spnevery << widget_.dtpuntil << widget_.ckbpause;
    ASSERT_EQ(seen.size(), expected.size());
    // Each expected widget must sit at exactly its own position, not just appear somewhere in the
    // chain.
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(ChainIndex(seen, expected[i]), i) << i;
    // Weekly and start-up delay show their own controls in the same place.
    widget_.cmbtype->setCurrentIndex(2);
    seen = chain();
    for (QCheckBox* box : widget_.ckbweekday)
        EXPECT_TRUE(has(seen, box));
    EXPECT_FALSE(has(seen, widget_.lstmonthdays));
    widget_.cmbtype->setCurrentIndex(4);
    EXPECT_TRUE(has(chain(), widget_.spndelay));

    // Days are ticked with the space bar.
    widget_.SetMonthDays(QString());
    widget_.lstmonthdays->setFocus();
    widget_.lstmonthdays->setCurrentRow(0);
    // Down moves from row 0 (day 1) to row 1, so Space ticks day 2 and the list saves ",2,".
    QTest::keyClick(widget_.lstmonthdays, Qt::Key_Down);
    QTest::keyClick(widget_.lstmonthdays, Qt::Key_Space);
    EXPECT_EQ(widget_.GetMonthDays(), QStringLiteral(",2,"));
    // Controls without a caption of their own have a name.
    for (QWidget* w : std::initializer_list<QWidget*>{widget_.cmbtype, widget_.dtpstartdate, widget_.dtpstarttime,
                                                      widget_.lstmonthdays, widget_.spndelay, widget_.spnevery,
                                                      widget_.dtpuntil})
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
}

TEST_F(WidgetSchedulerTest, MonthDaysStandInThreeColumns)
{
    widget_.SetTypeIndex(stMonthly);
    // At 700 by 500, all 32 rows must fit inside the viewport, and their left edges must fall into
    // exactly three distinct columns.
    widget_.resize(700, 500);
    widget_.show();
    QListWidget* list = widget_.lstmonthdays;
    QSet<int> columns;
    for (int i = 0; i < list->count(); ++i) {
        const QRect r = list->visualItemRect(list->item(i));
        EXPECT_TRUE(list->viewport()->rect().contains(r)) << "day " << i + 1 << " is cut off";
        columns << r.left();
    }
    EXPECT_EQ(columns.size(), 3);
}

}  // namespace
