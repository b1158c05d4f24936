#pragma once
#include <QWidget>

class QPushButton;
class QTreeWidget;

// The list of the MySQL servers jobs run against: the page of the main window's
// "MySQL Server" tab, or the body of the modal server dialog of the job editors.
class TServerListPage : public QWidget {
    Q_OBJECT
public:
    TServerListPage(QWidget* parent, bool modal);

    bool IsModal() const { return modal_; }
    // Reloads the list from the catalogue (empty when the query failed).
    void ListServers();
    void NewServer();
    // Nothing without a selection.
    void EditSelected();
    void DeleteSelected();
    // The tblserver id of the selected row, 0 without one.
    int SelectedId() const;

    QPushButton* btnnew = nullptr;
    QPushButton* btnedit = nullptr;
    QPushButton* btndelete = nullptr;
    QPushButton* btnrefresh = nullptr;
    QTreeWidget* lv = nullptr;

private:
    bool modal_;
};

// Creates the page in the tab's sheet on the first call; later calls do nothing.
void ShowServerList(QWidget* sheet);
// The list as a modal dialog; returns when the user closes it.
void ShowServerListModal(QWidget* parent = nullptr);
