/*
 * Builds the schedule editor and converts between its widgets and a schedule record. A type combo
 * picks one page of a stacked widget (an empty page, weekday boxes, month boxes with a month-day
 * list, or a startup delay), and the start date, start time, repeat box and pause box sit around
 * it. LoadFromXml parses a text with ParseSchedule into a SCHE_ITEM and fills the widgets from it.
 * Schedule reads every widget back into a SCHE_ITEM, which SaveToXml formats and Check hands to
 * ScheduleFault. Validate reports a fault only as a message, while CheckInput also shows it in a
 * box and moves focus to the offending control.
 */
#include "widget_scheduler.h"

#include <climits>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "user_dialogs.h"

namespace {

// Combo positions and the stored types they stand for.
constexpr int kStoredTypeOfPosition[] = {stOnce, stDaily, stWeekly, stMonthly, stStartupDelay};
// Combo position of "Weekly": the starting choice, and the fallback both for a stored type missing
// from the table and for a combo with no current item.
constexpr int kWeeklyPosition = 2;

// Stack pages.
enum { pageNone, pageWeekdays, pageMonths, pageStartup };

// Monday to Sunday as the weekdays text counts them.
const char kWeekdayDigits[] = "2345671";
// Index i here matches index i of kWeekdayDigits, so Monday is '2' and Sunday is '1'.
const char* const kWeekdayCaptions[] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                        "Friday", "Saturday", "Sunday"};
const char* const kMonthCaptions[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int kMonthDayRows = 11;

// Origin of the stored start day: the record holds the number of days from this date, so
// 1899-12-31 is stored as 1.
const QDate kDayZero(1899, 12, 30);

// Wraps every number in commas so that ListHolds can match whole entries: {1, 3} gives ",1,3," and
// an empty list gives ",".
QString ListText(const QList<int>& numbers)
{
    QString text = QStringLiteral(",");
    for (int n : numbers)
        text += QString::number(n) + QLatin1Char(',');
    return text;
}

// Looks for ",n," rather than the bare digits, so 1 is not found in ",11," and the text must carry
// the commas ListText writes.
bool ListHolds(const QString& text, int n)
{
    return text.contains(QLatin1Char(',') + QString::number(n) + QLatin1Char(','));
}

// The label's mnemonic moves focus to the buddy, which also takes the label text as its accessible
// name.
QLabel* BuddyLabel(const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    buddy->setAccessibleName(text);
    return label;
}

}  // namespace

TWidgetScheduler::TWidgetScheduler(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(this);

    auto* top = new QGridLayout;
    cmbtype = new QComboBox(this);
    cmbtype->addItems({QStringLiteral("Once"), QStringLiteral("Daily"), QStringLiteral("Weekly"),
                       QStringLiteral("Monthly"), QStringLiteral("Startup delay")});
    // Weekly is shown by default, so a new job opens on the weekday page.
    cmbtype->setCurrentIndex(kWeeklyPosition);
    dtpstartdate = new QDateEdit(QDate::currentDate(), this);
    dtpstartdate->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    dtpstartdate->setMinimumDate(QDate(100, 1, 1));
    dtpstartdate->setCalendarPopup(true);
    dtpstarttime = new QTimeEdit(QTime::currentTime(), this);
    dtpstarttime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    top->addWidget(BuddyLabel(QStringLiteral("Type"), cmbtype, this), 0, 0);
    top->addWidget(cmbtype, 0, 1);
    top->addWidget(BuddyLabel(QStringLiteral("Start Date"), dtpstartdate, this), 1, 0);
    top->addWidget(dtpstartdate, 1, 1);
    top->addWidget(BuddyLabel(QStringLiteral("Start Time"), dtpstarttime, this), 2, 0);
    top->addWidget(dtpstarttime, 2, 1);
    top->setColumnStretch(2, 1);
    layout->addLayout(top);

    typepanels = new QStackedWidget(this);
    typepanels->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // Page 0 (pageNone) is an empty widget, shown for the Once and Daily types, which need no
    // extra settings.
    typepanels->addWidget(new QWidget(typepanels));

    weekdaypanel = new QWidget(typepanels);
    auto* weekdays = new QGridLayout(weekdaypanel);
    weekdays->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 7; ++i) {
        ckbweekday[i] = new QCheckBox(QString::fromLatin1(kWeekdayCaptions[i]), weekdaypanel);
        // Four columns: Monday to Thursday fill the first row and Friday to Sunday the second.
        weekdays->addWidget(ckbweekday[i], i / 4, i % 4);
    }
    weekdays->setRowStretch(2, 1);
    weekdays->setColumnStretch(4, 1);
    typepanels->addWidget(weekdaypanel);

    monthpanel = new QWidget(typepanels);
    auto* monthRow = new QHBoxLayout(monthpanel);
    monthRow->setContentsMargins(0, 0, 0, 0);
    auto* months = new QGridLayout;
    for (int i = 0; i < 12; ++i) {
        ckbmonth[i] = new QCheckBox(QString::fromLatin1(kMonthCaptions[i]), monthpanel);
        // Three columns, so the twelve months fill four rows.
        months->addWidget(ckbmonth[i], i / 3, i % 3);
    }
    months->setRowStretch(4, 1);
    monthRow->addLayout(months);
    auto* dayColumn = new QVBoxLayout;
    lstmonthdays = new QListWidget(monthpanel);
    lbmonthdays = new QLabel(QStringLiteral("Please select day(s):"), monthpanel);
    lbmonthdays->setBuddy(lstmonthdays);
    lstmonthdays->setAccessibleName(QStringLiteral("Month days"));
    // Item day - 1 holds day number day; SetMonthDays and GetMonthDays index the list on that
    // rule, and the final item is captioned "The last day" instead of a number.
    for (int day = 1; day <= kLastMonthDay; ++day) {
        auto* item = new QListWidgetItem(day < kLastMonthDay ? QString::number(day) : QStringLiteral("The last day"),
                                         lstmonthdays);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    // Three columns of eleven days, filled top to bottom.
    lstmonthdays->setFlow(QListView::TopToBottom);
    lstmonthdays->setWrapping(true);
    lstmonthdays->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lstmonthdays->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    {
        const QFontMetrics metrics = lstmonthdays->fontMetrics();
        const int indicator = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, lstmonthdays);
        // Each cell fits the widest caption plus the check indicator, with padding on both axes.
        const QSize cell(metrics.horizontalAdvance(QStringLiteral("The last day")) + indicator + 20,
                         qMax(metrics.height(), indicator) + 6);
        lstmonthdays->setGridSize(cell);
        const int frame = 2 * lstmonthdays->frameWidth() + 4;
        // Sized to hold exactly three columns of kMonthDayRows cells plus the frame, which is why
        // both scroll bars can stay off.
        lstmonthdays->setFixedSize(3 * cell.width() + frame, kMonthDayRows * cell.height() + frame);
    }
    dayColumn->addWidget(lbmonthdays);
    dayColumn->addWidget(lstmonthdays);
    dayColumn->addStretch();
    monthRow->addLayout(dayColumn);
    monthRow->addStretch();
    typepanels->addWidget(monthpanel);

    startuppanel = new QWidget(typepanels);
    auto* startupColumn = new QVBoxLayout(startuppanel);
    startupColumn->setContentsMargins(0, 0, 0, 0);
    auto* startup = new QHBoxLayout;
    spndelay = new QSpinBox(startuppanel);
    // Zero is accepted here, while the repeat interval below starts at 1.
    spndelay->setRange(0, INT_MAX);
    spndelay->setValue(1);
    spndelay->setAccessibleName(QStringLiteral("Minutes after system start"));
    auto* startupLabel = new QLabel(QStringLiteral("Run the job after system starts"), startuppanel);
    startupLabel->setBuddy(spndelay);
    startup->addWidget(startupLabel);
    startup->addWidget(spndelay);
    startup->addWidget(new QLabel(QStringLiteral("minute(s)."), startuppanel));
    startup->addStretch();
    startupColumn->addLayout(startup);
    startupColumn->addStretch();
    typepanels->addWidget(startuppanel);
    layout->addWidget(typepanels);

    grprepeat = new QGroupBox(QStringLiteral("Repeat Task"), this);
    grprepeat->setCheckable(true);
    grprepeat->setChecked(false);
    auto* repeat = new QHBoxLayout(grprepeat);
    spnevery = new QSpinBox(grprepeat);
    spnevery->setRange(1, INT_MAX);
    spnevery->setValue(10);
    spnevery->setAccessibleName(QStringLiteral("Repeat interval in minutes"));
    auto* everyLabel = new QLabel(QStringLiteral("Run the job every"), grprepeat);
    everyLabel->setBuddy(spnevery);
    dtpuntil = new QTimeEdit(QTime(23, 59, 59), grprepeat);
    dtpuntil->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    repeat->addWidget(everyLabel);
    repeat->addWidget(spnevery);
    repeat->addWidget(new QLabel(QStringLiteral("minute(s)."), grprepeat));
    repeat->addSpacing(12);
    repeat->addWidget(BuddyLabel(QStringLiteral("Until"), dtpuntil, grprepeat));
    repeat->addWidget(dtpuntil);
    repeat->addStretch();
    layout->addWidget(grprepeat);

    ckbpause = new QCheckBox(QStringLiteral("Pause"), this);
    layout->addWidget(ckbpause);
    layout->addStretch();

    // Minute fields as wide as a few digits, not as their largest value.
    for (QSpinBox* spin : {spndelay, spnevery})
        spin->setFixedWidth(spin->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 40);

    // Each change of type switches the stacked page.
    connect(cmbtype, &QComboBox::currentIndexChanged, this, &TWidgetScheduler::ShowTypePanels);
    // Called once so the page and size policies match the default Weekly type before any change is
    // made.
    ShowTypePanels();
}

void TWidgetScheduler::ShowTypePanels()
{
    // Once and Daily both reach the default branch and show the empty page.
    switch (GetType()) {
    case stWeekly:
        typepanels->setCurrentIndex(pageWeekdays);
        break;
    case stMonthly:
        typepanels->setCurrentIndex(pageMonths);
        break;
    case stStartupDelay:
        typepanels->setCurrentIndex(pageStartup);
        break;
    default:
        typepanels->setCurrentIndex(pageNone);
        break;
    }
    // The stack takes the height of the shown panel only, so the repeat box stays close.
    for (int i = 0; i < typepanels->count(); ++i) {
        // Hidden pages are set to Ignored so that they add nothing to the stack's size hint.
        const auto policy = i == typepanels->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        typepanels->widget(i)->setSizePolicy(policy, policy);
    }
    typepanels->updateGeometry();
}

void TWidgetScheduler::SetTypeIndex(int storedType)
{
    // A stored type missing from kStoredTypeOfPosition leaves the combo on Weekly.
    int position = kWeeklyPosition;
    for (int i = 0; i < 5; ++i)
        if (kStoredTypeOfPosition[i] == storedType)
            position = i;
    cmbtype->setCurrentIndex(position);
}

int TWidgetScheduler::GetType() const
{
    const int position = cmbtype->currentIndex();
    // currentIndex is -1 when the combo has no current item, and that case maps to stWeekly.
    return position >= 0 && position < 5 ? kStoredTypeOfPosition[position] : stWeekly;
}

// Ticks each day whose digit appears anywhere in the text, in any order: "27" ticks Monday and
// Saturday.
void TWidgetScheduler::SetWeekdays(const QString& text)
{
    for (int i = 0; i < 7; ++i)
        ckbweekday[i]->setChecked(text.contains(QLatin1Char(kWeekdayDigits[i])));
}

// Writes digits in Monday-to-Sunday order, so ticking Monday and Sunday gives "21"; no ticks give
// an empty text.
QString TWidgetScheduler::GetWeekdays() const
{
    QString text;
    for (int i = 0; i < 7; ++i)
        if (ckbweekday[i]->isChecked())
            text += QLatin1Char(kWeekdayDigits[i]);
    return text;
}

// Needs the comma-wrapped form: ",1,12," ticks January and December.
void TWidgetScheduler::SetMonths(const QString& text)
{
    for (int m = 1; m <= 12; ++m)
        ckbmonth[m - 1]->setChecked(ListHolds(text, m));
}

// Months are numbered 1 to 12; with none ticked the result is ",".
QString TWidgetScheduler::GetMonths() const
{
    QList<int> months;
    for (int m = 1; m <= 12; ++m)
        if (ckbmonth[m - 1]->isChecked())
            months << m;
    return ListText(months);
}

// A day missing from the text is unticked, so the call replaces the whole previous selection.
void TWidgetScheduler::SetMonthDays(const QString& text)
{
    for (int day = 1; day <= kLastMonthDay; ++day)
        lstmonthdays->item(day - 1)->setCheckState(ListHolds(text, day) ? Qt::Checked : Qt::Unchecked);
}

QString TWidgetScheduler::GetMonthDays() const
{
    QList<int> days;
    for (int day = 1; day <= kLastMonthDay; ++day)
        if (lstmonthdays->item(day - 1)->checkState() == Qt::Checked)
            days << day;
    return ListText(days);
}

bool TWidgetScheduler::LoadFromXml(const QString& text, QString* error)
{
    // An empty text is accepted and leaves every widget as it was.
    if (text.isEmpty())
        return true;
    // Texts that went through an escaping writer once.
    QString plain = text;
    // Turns each backslash-quote into a plain quote and drops the four-character sequence
    // backslash r backslash n (not real line breaks) before the text is parsed.
    plain.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    plain.remove(QStringLiteral("\\r\\n"));
    SCHE_ITEM item;
    std::string reason;
    // On a parse failure no widget is changed, and the reason is passed on only when the caller
    // gave a place for it.
    if (!ParseSchedule(plain.toStdString(), item, reason)) {
        if (error)
            *error = QString::fromStdString(reason);
        return false;
    }
    SetTypeIndex(item.type);
    dtpstartdate->setDate(kDayZero.addDays(item.startDay));
    // The start time is stored as seconds after midnight: 3600 gives 01:00:00.
    dtpstarttime->setTime(QTime(0, 0).addSecs(item.startTime));
    spndelay->setValue(item.delay);
    SetWeekdays(QString::fromStdString(item.weekdays));
    SetMonths(QString::fromStdString(item.months));
    SetMonthDays(QString::fromStdString(item.monthdays));
    grprepeat->setChecked(item.repeat);
    spnevery->setValue(item.every);
    dtpuntil->setTime(QTime(0, 0).addSecs(item.untilTime));
    ckbpause->setChecked(item.paused);
    // Called directly because setting the combo to its current index emits no change signal.
    ShowTypePanels();
    return true;
}

// Every field is read whatever the type, so settings of other pages stay in the record.
SCHE_ITEM TWidgetScheduler::Schedule() const
{
    SCHE_ITEM item;
    item.type = GetType();
    // Inverse of LoadFromXml: a start date of 1900-01-01 gives 2.
    item.startDay = kDayZero.daysTo(dtpstartdate->date());
    item.startTime = QTime(0, 0).secsTo(dtpstarttime->time());
    item.delay = spndelay->value();
    item.weekdays = GetWeekdays().toStdString();
    item.months = GetMonths().toStdString();
    item.monthdays = GetMonthDays().toStdString();
    item.repeat = grprepeat->isChecked();
    item.every = spnevery->value();
    item.untilTime = QTime(0, 0).secsTo(dtpuntil->time());
    item.paused = ckbpause->isChecked();
    return item;
}

QString TWidgetScheduler::SaveToXml() const
{
    return QString::fromStdString(FormatSchedule(Schedule()));
}

// Maps the fault of the current settings to a message and the widget that should take focus; for a
// weekday or month fault that is the first box of its group.
bool TWidgetScheduler::Check(QString& message, QWidget*& control) const
{
    switch (ScheduleFault(Schedule())) {
    case TScheduleFault::None:
        return true;
    case TScheduleFault::NoWeekday:
        message = QStringLiteral("Please select a weekday.");
        control = ckbweekday[0];
        break;
    case TScheduleFault::NoMonth:
        message = QStringLiteral("Please select a month.");
        control = ckbmonth[0];
        break;
    case TScheduleFault::NoMonthDay:
        message = QStringLiteral("Please select a month day.");
        control = lstmonthdays;
        break;
    case TScheduleFault::DaysNeverInMonths:
        message = QStringLiteral("None of the selected days falls in the selected months.");
        control = lstmonthdays;
        break;
    case TScheduleFault::BadInterval:
        message = QStringLiteral("Please enter a valid number of minutes for the repeat.");
        control = spnevery;
        break;
    }
    return false;
}

// Same check as CheckInput, but shows nothing and drops the control.
bool TWidgetScheduler::Validate(QString& message) const
{
    QWidget* control = nullptr;
    return Check(message, control);
}

bool TWidgetScheduler::CheckInput()
{
    QString message;
    QWidget* control = nullptr;
    if (Check(message, control))
        return true;
    // The message box comes first and focus moves afterwards, to the control named by Check.
    Dialogs().ShowMessage(this, message);
    if (control)
        control->setFocus();
    return false;
}
