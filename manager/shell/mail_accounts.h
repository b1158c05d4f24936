#pragma once
#include <vector>

#include <QDialog>

#include "mail_setting.h"

class QTreeWidget;
class QTreeWidgetItem;
class THotlinkLabel;

// The mail accounts that jobs mail their reports through (rows of mailsettings).
class TMailAccountsDialog : public QDialog {
    Q_OBJECT
public:
    explicit TMailAccountsDialog(QWidget* parent = nullptr);

    // Reloads the list from the catalogue (empty when the query failed).
    void ListMailServers();
    void NewServer();
    // Nothing without a selection.
    void EditSelected();
    void DeleteSelected();
    // The records behind the list rows, in row order.
    const std::vector<TMailServerSetting>& Records() const { return records_; }

    THotlinkLabel* btnnew = nullptr;
    THotlinkLabel* btnedit = nullptr;
    THotlinkLabel* btndelete = nullptr;
    THotlinkLabel* btnrefresh = nullptr;
    THotlinkLabel* btnclose = nullptr;
    QTreeWidget* lvdata = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddItem(const TMailServerSetting& setting);
    static void FillItem(QTreeWidgetItem* item, const TMailServerSetting& setting);
    // True when another row (not `skip`) carries this alias, ignoring case and blanks.
    bool AliasUsed(const std::string& alias, int skip) const;
    // MailAliasCrc of the lower-case alias unless a row has that id, else the next free
    // value. False when the catalogue could not be asked (the user has been told).
    bool NewAccountId(const std::string& alias, int32_t& id);

    std::vector<TMailServerSetting> records_;
};

// The account list, modally; the job editors reload their account choice afterwards.
void ShowMailServerList(QWidget* parent = nullptr);
