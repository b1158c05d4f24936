#pragma once
#include <QFrame>
#include <QString>

#include "schedule.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QListWidget;
class QSpinBox;
class QStackedWidget;
class QTimeEdit;

// The schedule editor of the job editors' "Schedule" tab: one schedule text shown as
// controls, checked, and written back. Choices made under another type stay and are
// written as well.
class TWidgetScheduler : public QFrame {
    Q_OBJECT
public:
    explicit TWidgetScheduler(QWidget* parent = nullptr);

    // Shows a schedule text. An empty text changes nothing. A text that cannot be read
    // changes nothing either: false, with the reason in error.
    bool LoadFromXml(const QString& text, QString* error = nullptr);
    // The controls as a schedule text.
    QString SaveToXml() const;
    // The controls as a schedule.
    SCHE_ITEM Schedule() const;

    // False with the message of the first check that fails (a schedule that could never
    // run is refused); nothing changes.
    bool Validate(QString& message) const;
    // Validate, and on failure the message in a box and the focus on the control at fault.
    bool CheckInput();

    // The combo position of a stored type (anything but 0 to 4 selects "Weekly") and back.
    void SetTypeIndex(int storedType);
    int GetType() const;
    void SetWeekdays(const QString& text);
    QString GetWeekdays() const;
    void SetMonths(const QString& text);
    QString GetMonths() const;
    void SetMonthDays(const QString& text);
    QString GetMonthDays() const;
    // The panel of the chosen type.
    void ShowTypePanels();

    QComboBox* cmbtype = nullptr;
    QDateEdit* dtpstartdate = nullptr;
    QTimeEdit* dtpstarttime = nullptr;
    QStackedWidget* typepanels = nullptr;
    QWidget* weekdaypanel = nullptr;
    QWidget* monthpanel = nullptr;
    QWidget* startuppanel = nullptr;
    QCheckBox* ckbweekday[7] = {};  // Monday to Sunday
    QCheckBox* ckbmonth[12] = {};
    QLabel* lbmonthdays = nullptr;
    QListWidget* lstmonthdays = nullptr;
    QSpinBox* spndelay = nullptr;
    QGroupBox* grprepeat = nullptr;  // "Repeat Task", checkable
    QSpinBox* spnevery = nullptr;
    QTimeEdit* dtpuntil = nullptr;
    QCheckBox* ckbpause = nullptr;

private:
    // The message of the first failed check and the control it is about; true when none fails.
    bool Check(QString& message, QWidget*& control) const;
};
