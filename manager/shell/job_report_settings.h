#pragma once
#include <QDialog>

class QCheckBox;
class QComboBox;
class QSpinBox;

// How long job reports are kept: [report] pure, period and unit of the data folder's
// Vandrel.ini, which the agent reads before it deletes aged reports.
class TJobReportSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit TJobReportSettingsDialog(QWidget* parent = nullptr);

    // Writes the three keys; false when the file could not be written (already told).
    bool Save();

    QCheckBox* ckbdeleteold = nullptr;
    QSpinBox* udexpiredperiod = nullptr;
    QComboBox* cmbexpireunit = nullptr;
};

// Shows the settings dialog modally.
void ShowReportSettings(QWidget* parent);
