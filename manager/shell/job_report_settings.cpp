/*
 * A modal dialog edits the report expiration settings, kept in the "report" section of the data
 * ini file under the keys pure (delete old reports on or off), period (1 to 1000) and unit (an
 * index from 0, minutes, to 4, months). The constructor reads the three values, falling back to
 * on, 60 and days, and OK writes them and closes the dialog only when every write succeeds.
 * ShowReportSettings runs the dialog and returns once it closes.
 */
#include "job_report_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "helpers.h"
#include "ini_file.h"
#include "user_dialogs.h"

namespace {

std::string SettingsFile()
{
    return DataIniFile();
}

}  // namespace

TJobReportSettingsDialog::TJobReportSettingsDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Job Report Settings"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Expiration Settings"), this);
    auto* inner = new QVBoxLayout(group);
    auto* note = new QLabel(QStringLiteral("The agent deletes the aged reports of all jobs at the end of a backup run "
                                           "in which every item succeeded, and at the end of each restore or "
                                           "synchronization run that got as far as its items."),
                            group);
    note->setWordWrap(true);
    inner->addWidget(note);
    auto* row = new QHBoxLayout;
    ckbdeleteold = new QCheckBox(QStringLiteral("&Delete reports older than"), group);
    udexpiredperiod = new QSpinBox(group);
    udexpiredperiod->setRange(1, 1000);
    udexpiredperiod->setAccessibleName(QStringLiteral("Period"));
    cmbexpireunit = new QComboBox(group);
    cmbexpireunit->addItems({QStringLiteral("Minute(s)"), QStringLiteral("Hour(s)"), QStringLiteral("Day(s)"),
                             QStringLiteral("Week(s)"), QStringLiteral("Month(s)")});
    cmbexpireunit->setAccessibleName(QStringLiteral("Unit"));
    row->addWidget(ckbdeleteold);
    row->addWidget(udexpiredperiod);
    row->addWidget(cmbexpireunit);
    row->addStretch();
    inner->addLayout(row);
    layout->addWidget(group);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (Save())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    TIniFile ini(SettingsFile());
    ckbdeleteold->setChecked(ini.ReadBool("report", "pure", true));
    // setValue clamps a stored period outside 1 to 1000 to the nearest end of the range.
    udexpiredperiod->setValue(ini.ReadInteger("report", "period", 60));
    int unit = ini.ReadInteger("report", "unit", 2);
    // The combo box has five entries, so a stored unit outside 0 to 4 falls back to 2, days.
    cmbexpireunit->setCurrentIndex(unit >= 0 && unit <= 4 ? unit : 2);
    setTabOrder(ckbdeleteold, udexpiredperiod);
    setTabOrder(udexpiredperiod, cmbexpireunit);
    ckbdeleteold->setFocus();
}

bool TJobReportSettingsDialog::Save()
{
    TIniFile ini(SettingsFile());
    // The && chain stops at the first failed write, so the keys after it keep their old values
    // while the dialog stays open and shows the message.
    bool ok = ini.WriteBool("report", "pure", ckbdeleteold->isChecked()) &&
              ini.WriteInteger("report", "period", udexpiredperiod->value()) &&
              ini.WriteInteger("report", "unit", cmbexpireunit->currentIndex());
    if (!ok)
        Dialogs().ShowMessage(this, QStringLiteral("The settings could not be saved to %1")
                                        .arg(QString::fromStdString(SettingsFile())));
    return ok;
}

void ShowReportSettings(QWidget* parent)
{
    TJobReportSettingsDialog dlg(parent);
    dlg.exec();
}
