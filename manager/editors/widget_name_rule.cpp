/*
 * Lets a job use either the default backup name rule or a typed one, converting its namerule text
 * with name_rule_is_custom, read_name_rule and write_name_rule. The edit field is enabled only
 * while Custom is checked, and EnableCustom keeps it in step after each toggle and each load.
 */
#include "widget_name_rule.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "dump_options.h"
#include "user_dialogs.h"

TWidgetNameRule::TWidgetNameRule(QWidget* parent) : QGroupBox(QStringLiteral("Backup Name Rules"), parent)
{
    auto* layout = new QGridLayout(this);
    rbdefault = new QRadioButton(QStringLiteral("Default"), this);
    rbdefault->setChecked(true);
    rbcustom = new QRadioButton(QStringLiteral("Custom"), this);
    edtcustom = new QLineEdit(QStringLiteral("[date]\\[server]_[database]_[table]_[datetime]"), this);
    edtcustom->setAccessibleName(QStringLiteral("Custom rule"));
    // The field starts wide enough for its sample rule plus 24 pixels.
    edtcustom->setMinimumWidth(edtcustom->fontMetrics().horizontalAdvance(edtcustom->text()) + 24);
    layout->addWidget(rbdefault, 0, 0);
    layout->addWidget(new QLabel(QString::fromLatin1(kDefaultNameRule), this), 0, 1);
    layout->addWidget(rbcustom, 1, 0);
    layout->addWidget(edtcustom, 1, 1);
    const QString hints[] = {
        QStringLiteral("[server], [database], [table], [date] and [datetime] are replaced with their"),
        QStringLiteral("values at run time. Any other text may stand between them."),
    };
    int row = 2;
    for (const QString& hint : hints) {
        auto* label = new QLabel(hint, this);
        label->setStyleSheet(QStringLiteral("color: #000080;"));
        layout->addWidget(label, row++, 0, 1, 2);
    }
    layout->setColumnStretch(1, 1);
    // Both buttons signal a switch, one as it turns off and one as it turns on. Each call only
    // copies Custom's state to the field.
    connect(rbdefault, &QRadioButton::toggled, this, &TWidgetNameRule::EnableCustom);
    connect(rbcustom, &QRadioButton::toggled, this, &TWidgetNameRule::EnableCustom);
    EnableCustom();
}

void TWidgetNameRule::EnableCustom()
{
    edtcustom->setEnabled(rbcustom->isChecked());
}

void TWidgetNameRule::SetRule(const QString& text)
{
    if (text.isEmpty())
        return;
    const std::string rule = text.toStdString();
    if (name_rule_is_custom(rule)) {
        rbcustom->setChecked(true);
        edtcustom->setText(QString::fromStdString(read_name_rule(rule)));
    } else {
        rbdefault->setChecked(true);
    }
    // setChecked on a button that is already checked emits no toggled signal, so the field's state
    // is set here directly.
    EnableCustom();
}

QString TWidgetNameRule::GetRule() const
{
    // The field's text is passed with the Custom flag even for the default rule, and
    // write_name_rule decides what is written.
    return QString::fromStdString(write_name_rule(rbcustom->isChecked(), edtcustom->text().toStdString()));
}

bool TWidgetNameRule::Validate(QString& message) const
{
    if (rbcustom->isChecked() && edtcustom->text().trimmed().isEmpty()) {
        message = QStringLiteral("Please input a backup name rule.");
        return false;
    }
    return true;
}

bool TWidgetNameRule::CheckInput()
{
    QString message;
    if (Validate(message))
        return true;
    Dialogs().ShowMessage(this, message);
    edtcustom->setFocus();
    return false;
}
