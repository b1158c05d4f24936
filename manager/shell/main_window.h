#pragma once
#include <string>
#include <vector>

#include <QMainWindow>
#include <QTimer>
#include <QUrl>

#include "helpers.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QTabWidget;
class THotlinkLabel;
class TIniFile;

// The manager's main window: banner, navigation panel, the seven tabs (each page made
// when its tab is first shown), menus, status bar and the view and skin settings kept in
// the data folder's Vandrel.ini.
class TMainWindow : public QMainWindow {
    Q_OBJECT
public:
    // programDir: where the program, its Skins folder and the files of an older
    // installation lie. frontPageMs: how long the front page shows (0: not at all).
    explicit TMainWindow(const std::string& programDir = ProgramDir(), int frontPageMs = 2000);
    ~TMainWindow() override;

    enum Tab { tsbackup, tsrestore, tssync, tsjobreport, tsmanagebackup, tsimportbackup, tsmysql, kTabCount };

    // True when tblserver has a row; else switches to the MySQL Server tab and says so.
    bool HasServerConfigured();
    // Moves what an older installation kept beside the program (Vandrel.ini, the histories,
    // the files of Reports and Log) into the data folder where it is missing there. The
    // window does it as it is made; the program does it before, as its start reads that ini.
    static void MigrateConfigFiles(const std::string& programDir);
    void ShowTab(Tab tab);
    void SaveViewSettings();

    // What the tests and the menus reach.
    QTabWidget* pcmain = nullptr;
    QFrame* plbar = nullptr;
    QFrame* pltoolbar = nullptr;
    QLabel* sbhint = nullptr;
    QLabel* sbtab = nullptr;
    QLabel* sbclock = nullptr;
    QMenu* skinMenu = nullptr;
    QAction* mmtoolbar = nullptr;
    QAction* mmnav = nullptr;
    QAction* mmstatusbar = nullptr;
    QAction* disableSkin = nullptr;
    QAction* Simple1 = nullptr;
    QAction* aboutAction = nullptr;
    QAction* mmmail = nullptr;  // Actions > Mail Accounts
    // The navigation groups Configure, Quick Start and Utilities.
    QFrame* plconfig = nullptr;
    QFrame* plaction = nullptr;
    QFrame* plutilities = nullptr;
    QMenu* windowMenu = nullptr;  // hidden: there are no child windows to arrange
    THotlinkLabel* links[kTabCount] = {};
    QWidget* sheets[kTabCount] = {};
    QTimer timetimer;
    QTimer upgradetimer;

    // Names of the skin items, in menu order.
    QStringList SkinItemNames() const;
    // The item whose check mark is set, or "" when none.
    QString CheckedSkinName() const;
    QString CurrentSkin() const { return skinName_; }
    bool SkinActive() const { return skinActive_; }

    void SelectSkin(const QString& name);
    void DisableSkin();
    void ToggleLayout();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildUi();
    void BuildMenus();
    void BuildWindowMenu();
    void SaveMenuKeys(TIniFile& ini) const;
    QFrame* BuildGroup(const QString& title, const std::vector<Tab>& tabs);
    void BuildSkinMenu();
    void LoadViewSettings();
    void CheckSkinMenuItem(const QString& name);
    void ApplySkin();
    void PageChanged(int index);
    void HighlightNavLink(THotlinkLabel* link);
    void UpdateClock();
    void OpenHelp();
    std::string IniPath() const;

    std::string programDir_;
    QString skinName_;
    bool skinActive_ = false;
    bool saved_ = false;
    THotlinkLabel* highlighted_ = nullptr;
    QList<QFrame*> groupHeaders_;
    QUrl homeUrl_;  // [web] home; empty: no link to the web site anywhere
    QAction* homeAction_ = nullptr;
};

// The main window of this process, when there is one.
extern TMainWindow* fmain;
