#pragma once
#include <string>

#include <QWidget>

class QPushButton;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

// Appends one report line to a pane in the colour of its level digit ("0" #408080,
// "1" #0000ff, "2" #ff0000; any other first character keeps the colour of the line
// before), showing the text from the third character on. An empty line is skipped.
// The report page, the job lists and the conversion window all colour this way.
void AppendReportLine(QTextEdit* pane, const QString& line);

QString ReportStateText(int state);
QString JobTypeText(int type);

// The page of the "Job Report" tab: report rows by job type, the chosen report coloured,
// deleting one or all of them, and the retention settings.
class TJobReportPage : public QWidget {
    Q_OBJECT
public:
    explicit TJobReportPage(QWidget* sheet = nullptr);

    // Fills the list for the selected tree node; nothing without one.
    void ListReports();
    void ShowSelectedReport();
    void DeleteSelected();
    void DeleteAll();
    void OpenSettings();

    QTreeWidget* tvlog = nullptr;
    QTreeWidget* lvdata = nullptr;
    QTextEdit* mmlog = nullptr;
    QPushButton* btnrefresh = nullptr;
    QPushButton* btndelete = nullptr;
    QPushButton* btndeleteall = nullptr;
    QPushButton* btnsettings = nullptr;

private:
    void TreeChanged();
    QTreeWidgetItem* listedNode_ = nullptr;
};

// Creates the page in the sheet on the first call; later calls do nothing.
void ShowJobReport(QWidget* sheet);
