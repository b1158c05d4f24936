#pragma once
// A catalogue with backup rows for the restore selection widget and the restore job
// editor, and the clicks on the widget's tree and list.
#include <memory>
#include <string>
#include <vector>

#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include "check_list_view.h"
#include "check_tree_view.h"
#include "widget_restore_backup.h"
#include "helpers.h"
#include "manager_fixture.h"
#include "restore_settings.h"

using RestoreItems = std::vector<std::unique_ptr<DB_RESTORE_DATA>>;

inline RestoreItems ReadBack(const std::string& text)
{
    RestoreItems items;
    EXPECT_TRUE(read_restore_settings(text, items)) << text;
    return items;
}

// A name with every character that once broke a statement or an element name.
inline const std::string kOddDb = "it's 100% <a&b> \"q\" $x";

// Backups of two servers: databases shop (two backups), Shop and the odd one on "local",
// crm on "other" (a server that is not configured), tables of shop; and rows that are
// never offered (a failed backup, an XML dump).
class RestoreCatalogTest : public ManagerFixture {
public:  // also called from the cases of a table
    void SetUp() override
    {
        ManagerFixture::SetUp();
        ServerRow local;
        local.servername = "local";
        InsertServer(local);
        ServerRow target;
        target.servername = "target";
        InsertServer(target);
    }
    void TearDown() override
    {
        widget_.reset();
        ManagerFixture::TearDown();
    }
    int AddBackup(int level, const std::string& server, const std::string& db, const std::string& table,
                  const std::string& time, int isok = 1, int outputfiletype = 0, size_t bytes = 0)
    {
        const std::string file = files_.File(Format("b%d.sql", ++files));
        WriteFileText(file, std::string(bytes, 'x'));
        return static_cast<int>(InsertRow("tblbackups", {{"jobid", int64_t{1}},
                                                          {"jobname", std::string("nightly")},
                                                          {"backuplevel", int64_t{level}},
                                                          {"jobtype", int64_t{0}},
                                                          {"servername", server},
                                                          {"dbname", db},
                                                          {"tablename", table},
                                                          {"backupname", file},
                                                          {"creationtime", time},
                                                          {"backup_format", int64_t{1}},
                                                          {"isok", int64_t{isok}},
                                                          {"outputfiletype", int64_t{outputfiletype}}}));
    }
    void AddStandardBackups()
    {
        olderShop_ = AddBackup(0, "local", "shop", "", "2026-01-01 10:00:00", 1, 0, 1234567);
        newerShop_ = AddBackup(0, "local", "shop", "", "2026-02-01 10:00:00", 1, 0, 10);
        AddBackup(0, "local", "Shop", "", "2026-01-01 10:00:00");
        AddBackup(0, "local", kOddDb, "", "2026-01-01 10:00:00");
        AddBackup(0, "other", "crm", "", "2026-01-01 10:00:00");
        AddBackup(1, "local", "shop", "orders", "2026-01-01 10:00:00");
        AddBackup(1, "local", "shop", "lines", "2026-01-01 10:00:00");
        AddBackup(0, "local", "failed", "", "2026-01-01 10:00:00", 0);
        AddBackup(0, "local", "xmlonly", "", "2026-01-01 10:00:00", 1, 1);
        AddBackup(1, "local", "shop", "xmltable", "2026-01-01 10:00:00", 1, 1);
    }
    TWidgetResBackup& Make()
    {
        widget_ = std::make_unique<TWidgetResBackup>(nullptr);
        widget_->resize(900, 600);
        widget_->show();
        rb_ = widget_.get();
        return *widget_;
    }
    // The widget the helpers act on: one of its own (Make) or an editor's.
    TWidgetResBackup& W() { return *rb_; }
    // The node at a path of captions from the root ("All Backups").
    QTreeWidgetItem* Node(const std::vector<std::string>& path)
    {
        QTreeWidgetItem* node = W().tv->topLevelItem(0);
        for (const std::string& caption : path) {
            QTreeWidgetItem* next = nullptr;
            for (int i = 0; node && i < node->childCount() && !next; ++i)
                if (node->child(i)->text(0).toStdString() == caption)
                    next = node->child(i);
            node = next;
        }
        return node;
    }
    QTreeWidgetItem* Db(const std::string& server, const std::string& db)
    {
        return Node({"Database Level", server, db});
    }
    QTreeWidgetItem* Table(const std::string& server, const std::string& db, const std::string& table)
    {
        return Node({"Table Level", server, db, table});
    }
    void ClickBox(TCheckItemView* view, QTreeWidgetItem* item)
    {
        ASSERT_NE(item, nullptr);
        view->scrollToItem(item);
        QRect box = view->CheckRect(item);
        ASSERT_FALSE(box.isEmpty());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    }
    // A click on the radio's circle (its label may not fill the button).
    void ClickRadio(QRadioButton* radio)
    {
        QTest::mouseClick(radio, Qt::LeftButton, Qt::NoModifier, QPoint(6, radio->height() / 2));
        EXPECT_TRUE(radio->isChecked());
    }
    // Selects a node as a click on its text does.
    void Select(QTreeWidgetItem* node)
    {
        ASSERT_NE(node, nullptr);
        W().tv->scrollToItem(node);
        QTest::mouseClick(W().tv->viewport(), Qt::LeftButton, Qt::NoModifier, W().tv->TextRect(node).center());
    }
    QStringList Captions(QTreeWidgetItem* node)
    {
        QStringList out;
        for (int i = 0; node && i < node->childCount(); ++i)
            out << node->child(i)->text(0);
        return out;
    }
    bool Validate(QString* message = nullptr)
    {
        QString m;
        const bool ok = W().Validate(m);
        if (message)
            *message = m;
        return ok;
    }

    TempDir files_;
    int files = 0;
    int olderShop_ = 0, newerShop_ = 0;
    std::unique_ptr<TWidgetResBackup> widget_;
    TWidgetResBackup* rb_ = nullptr;
};

