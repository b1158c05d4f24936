/*
 * Builds and runs the manager's main window: BuildUi lays out the banner, the navigation groups
 * (whose links lead to tabs through kTabs), one sheet per tab and the status panels, and
 * BuildMenus routes every menu item to ShowTab, the skin items, the layout switch or a dialog. The
 * constructor's order matters: widgets and menus exist before the skin menu is filled from the
 * Skins folder, before LoadViewSettings sets their check marks from the data ini, and before
 * ApplySkin styles them. ShowTab leads to PageChanged, which fills the chosen sheet, bolds its
 * navigation link and names it in the status bar. The skin and view state lives in skinName_,
 * skinActive_ and the menu check marks, and is written back on a skin change, on close, and by the
 * destructor when nothing was saved before.
 */
#include "main_window.h"

#include <filesystem>
#include <fstream>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "about_box.h"
#include "manager_data.h"
#include "front_page.h"
#include "latest_version.h"
#include "hotlink_label.h"
#include "import_backup.h"
#include "job_list.h"
#include "job_report.h"
#include "mail_accounts.h"
#include "manage_backup.h"
#include "manager_helpers.h"
#include "server_list.h"
#include "ini_file.h"
#include "skin_files.h"
#include "user_dialogs.h"

namespace fs = std::filesystem;

// The first window made claims this pointer; the destructor clears it only when it still points at
// that window.
TMainWindow* fmain = nullptr;

namespace {

// Used when the ini has no [Skin] skin key.
constexpr const char* kDefaultSkin = "Office2007 Blue";
// 30000 ms: the single update check runs half a minute after the window is made.
constexpr int kUpgradeDelayMs = 30000;

struct TabInfo {
    const char* caption;     // tab and link
    const char* hint;        // status bar text of the link
    const char* menuText;    // item under Actions
    const char* emptyText;   // what the page will hold (pages still to come)
};

// Rows follow the order of the Tab enum: the sheet added at index i takes kTabs[i].caption, and
// ShowTab, the links and the menus all index this table by enum value.
const TabInfo kTabs[TMainWindow::kTabCount] = {
    {"Backup", "Back up databases", "&Backup", ""},
    {"Restore", "Restore databases", "&Restore", ""},
    {"Synchronize", "Synchronize MySQL databases", "S&ynchronize", ""},
    {"Job Report", "View all job reports", "&Job Report", ""},
    {"Manage Backup", "Manage backup files", "&Manage Backup", ""},
    {"Import Backup", "Import backup files", "&Import Backup", ""},
    {"MySQL Server", "Configure MySQL servers", "&Server Manager", "The MySQL servers are configured here."},
};

// Takes a copy, so the caller's text keeps its mnemonic; "&Neat" compares as "Neat" with menu
// texts and stored names.
QString WithoutAmpersand(QString text)
{
    return text.remove(QLatin1Char('&'));
}

// The window reports hints of the control under the mouse to the first status panel.
class THintFilter : public QObject {
public:
    // Parented to the label, so the filter is deleted along with it.
    explicit THintFilter(QLabel* target) : QObject(target), target_(target) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Status tips bubble up to the window where this filter sits; taking them here keeps
        // QMainWindow from showing them as a temporary status bar message over the panels. An
        // empty tip, sent when the mouse leaves a control, puts "Ready" back.
        if (event->type() == QEvent::StatusTip) {
            QString tip = static_cast<QStatusTipEvent*>(event)->tip();
            target_->setText(tip.isEmpty() ? QStringLiteral("Ready") : tip);
            return true;
        }
        return false;
    }

private:
    QLabel* target_;
};

}  // namespace

TMainWindow::TMainWindow(const std::string& programDir, int frontPageMs) : programDir_(programDir)
{
    // Ensures a trailing separator, so programDir_ + "Skins/" forms a path.
    IncludeBackslash(programDir_);
    if (!fmain)
        fmain = this;
    setObjectName(QStringLiteral("fmain"));
    BuildUi();
    BuildMenus();

    // Runs before LoadViewSettings so that an older installation's Vandrel.ini is already in the
    // data folder when the settings are read.
    MigrateConfigFiles(programDir_);
    homeUrl_ = HomePageUrl();
    // Help > Home exists only when a home address is configured.
    homeAction_->setVisible(!homeUrl_.isEmpty());
    BuildSkinMenu();
    LoadViewSettings();
    ApplySkin();
    // Zero or negative skips the front page; WA_DeleteOnClose frees it once it closes.
    if (frontPageMs > 0) {
        auto* front = new TFrontPage(this, frontPageMs);
        front->setAttribute(Qt::WA_DeleteOnClose);
        front->show();
    }

    sbhint->setText(QStringLiteral("Ready"));
    QApplication::setApplicationName(QStringLiteral("Vandrel"));
    setWindowTitle(QStringLiteral("Vandrel (v%1)").arg(QString::fromStdString(GetShortVersion(ProgramVersion()))));

    // Ticks each second; the direct call fills the clock panel before the first tick.
    timetimer.setInterval(1000);
    connect(&timetimer, &QTimer::timeout, this, &TMainWindow::UpdateClock);
    timetimer.start();
    UpdateClock();
    upgradetimer.setSingleShot(true);
    upgradetimer.setInterval(kUpgradeDelayMs);
    connect(&upgradetimer, &QTimer::timeout, this, [this] { RunUpdateCheck(this); });
    upgradetimer.start();

    // Tab 0 is already current after BuildUi, and its first currentChanged fired before the
    // connection existed, so ShowTab reaches PageChanged directly and the first page gets filled.
    ShowTab(tsbackup);
}

TMainWindow::~TMainWindow()
{
    // saved_ is never cleared, so once any earlier save has run, the destructor writes nothing.
    if (!saved_)
        SaveViewSettings();
    if (fmain == this)
        fmain = nullptr;
}

std::string TMainWindow::IniPath() const
{
    return DataIniFile();
}

// Each group is a thin header strip (shown only while a skin is active), a bold title and one link
// per tab; every link goes into links[tab] for the tab order and highlighting, and a click runs
// ShowTab.
QFrame* TMainWindow::BuildGroup(const QString& title, const std::vector<Tab>& tabs)
{
    auto* group = new QFrame(pltoolbar);
    group->setObjectName(QStringLiteral("navgroup"));
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->setSpacing(2);
    auto* header = new QFrame(group);
    header->setObjectName(QStringLiteral("navheader"));
    header->setFixedHeight(4);
    // Collected so that skin changes can show or hide every strip at once.
    groupHeaders_ << header;
    auto* titleLabel = new QLabel(title, group);
    titleLabel->setObjectName(QStringLiteral("navtitle"));
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    // A widget's own style sheet wins over the window's, so no skin changes this title colour.
    titleLabel->setStyleSheet(QStringLiteral("QLabel#navtitle { color: #008000; padding: 2px 6px; }"));
    layout->addWidget(header);
    layout->addWidget(titleLabel);
    for (Tab tab : tabs) {
        auto* link = new THotlinkLabel(QString::fromLatin1(kTabs[tab].caption), group);
        link->setObjectName(QStringLiteral("navlink"));
        link->setStatusTip(QString::fromLatin1(kTabs[tab].hint));
        link->setToolTip(QString::fromLatin1(kTabs[tab].hint));
        link->setContentsMargins(18, 1, 6, 1);
        connect(link, &THotlinkLabel::clicked, this, [this, tab] { ShowTab(tab); });
        links[tab] = link;
        layout->addWidget(link);
    }
    return group;
}

void TMainWindow::BuildUi()
{
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    plbar = new QFrame(central);
    plbar->setObjectName(QStringLiteral("plbar"));
    auto* bar = new QHBoxLayout(plbar);
    bar->setContentsMargins(12, 8, 12, 8);
    auto* caption = new QLabel(QStringLiteral("Vandrel"), plbar);
    caption->setObjectName(QStringLiteral("bannercaption"));
    QFont big = caption->font();
    big.setPointSize(big.pointSize() + 8);
    big.setBold(true);
    caption->setFont(big);
    auto* subtitle = new QLabel(QStringLiteral("Backup, restore and synchronize MySQL databases"), plbar);
    subtitle->setObjectName(QStringLiteral("bannersubtitle"));
    // Text and visibility come with the skin (ApplySkin): there is no link without [web] home.
    auto* web = new QLabel(plbar);
    web->setObjectName(QStringLiteral("swlink"));
    web->setTextFormat(Qt::RichText);
    web->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    web->setOpenExternalLinks(false);
    // Opens homeUrl_ itself, not the href text; the label is hidden whenever homeUrl_ is empty.
    connect(web, &QLabel::linkActivated, this, [this] { Dialogs().OpenUrl(homeUrl_); });
    // Never shown: a second way to the web site for whoever activates it, under the same
    // rule as the banner's link (nothing opens without [web] home).
    auto* site = new THotlinkLabel(QString(), plbar);
    site->setObjectName(QStringLiteral("lbsite"));
    site->setVisible(false);
    connect(site, &THotlinkLabel::clicked, this, [this] {
        if (!homeUrl_.isEmpty())
            Dialogs().OpenUrl(homeUrl_);
    });
    bar->addWidget(caption);
    bar->addSpacing(16);
    bar->addWidget(subtitle, 0, Qt::AlignBottom);
    bar->addStretch();
    bar->addWidget(web);
    outer->addWidget(plbar);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    pltoolbar = new QFrame(central);
    pltoolbar->setObjectName(QStringLiteral("pltoolbar"));
    pltoolbar->setMinimumWidth(170);
    auto* nav = new QVBoxLayout(pltoolbar);
    nav->setContentsMargins(6, 8, 6, 8);
    nav->addWidget(plconfig = BuildGroup(QStringLiteral("Configure"), {tsmysql}));
    nav->addWidget(plaction = BuildGroup(QStringLiteral("Quick Start"), {tsbackup, tsrestore, tssync, tsjobreport}));
    nav->addWidget(plutilities = BuildGroup(QStringLiteral("Utilities"), {tsmanagebackup, tsimportbackup}));
    nav->addStretch();
    body->addWidget(pltoolbar);

    pcmain = new QTabWidget(central);
    pcmain->setObjectName(QStringLiteral("pcmain"));
    // Tabs are added in enum order, so a tab index equals its Tab value; each sheet gets an empty
    // layout that PageChanged's callers fill, and PageChanged relies on that layout existing.
    for (int i = 0; i < kTabCount; ++i) {
        sheets[i] = new QWidget(pcmain);
        auto* l = new QVBoxLayout(sheets[i]);
        l->setContentsMargins(0, 0, 0, 0);
        pcmain->addTab(sheets[i], QString::fromLatin1(kTabs[i].caption));
    }
    // Connected only after the tabs exist: the currentChanged from the first addTab would
    // otherwise reach PageChanged before sbtab has been created.
    connect(pcmain, &QTabWidget::currentChanged, this, &TMainWindow::PageChanged);
    body->addWidget(pcmain, 1);
    outer->addLayout(body, 1);
    setCentralWidget(central);

    sbhint = new QLabel(this);
    sbhint->setMinimumWidth(250);
    sbtab = new QLabel(this);
    sbtab->setMinimumWidth(200);
    sbclock = new QLabel(this);
    sbclock->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The hint panel takes the spare width; the clock is permanent, so it stays on the right.
    statusBar()->addWidget(sbhint, 1);
    statusBar()->addWidget(sbtab);
    statusBar()->addPermanentWidget(sbclock);
    statusBar()->setSizeGripEnabled(true);
    installEventFilter(new THintFilter(sbhint));

    // Keyboard order follows the navigation panel from top to bottom, then goes into the tab
    // widget.
    setTabOrder(links[tsmysql], links[tsbackup]);
    setTabOrder(links[tsbackup], links[tsrestore]);
    setTabOrder(links[tsrestore], links[tssync]);
    setTabOrder(links[tssync], links[tsjobreport]);
    setTabOrder(links[tsjobreport], links[tsmanagebackup]);
    setTabOrder(links[tsmanagebackup], links[tsimportbackup]);
    setTabOrder(links[tsimportbackup], pcmain);
    resize(1000, 680);
}

void TMainWindow::BuildMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&Open data folder ..."), this, [] {
        Dialogs().OpenUrl(QUrl::fromLocalFile(QString::fromStdString(VandrelDataPath())));
    });
    file->addAction(QStringLiteral("E&xit"), this, &QWidget::close);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    mmtoolbar = view->addAction(QStringLiteral("&Tool Bar"));
    mmnav = view->addAction(QStringLiteral("&Navigation"));
    mmstatusbar = view->addAction(QStringLiteral("&Status Bar"));
    // The three arrays pair by index; each toggle drives its widget's visibility directly, so code
    // elsewhere only needs to set the check state.
    QWidget* targets[] = {plbar, pltoolbar, statusBar()};
    QAction* toggles[] = {mmtoolbar, mmnav, mmstatusbar};
    for (int i = 0; i < 3; ++i) {
        toggles[i]->setCheckable(true);
        toggles[i]->setChecked(true);
        QWidget* target = targets[i];
        connect(toggles[i], &QAction::toggled, target, &QWidget::setVisible);
    }

    QMenu* actions = menuBar()->addMenu(QStringLiteral("&Actions"));
    // Each tab's Actions item opens it through ShowTab, like the navigation links.
    auto addTab = [this, actions](Tab tab) {
        actions->addAction(QString::fromLatin1(kTabs[tab].menuText), this, [this, tab] { ShowTab(tab); });
    };
    addTab(tsmysql);
    // The job editors open the accounts too; this reaches them without a job.
    mmmail = actions->addAction(QStringLiteral("Mail &Accounts ..."), this, [this] { ShowMailServerList(this); });
    actions->addSeparator();
    addTab(tsbackup);
    addTab(tsrestore);
    addTab(tssync);
    addTab(tsjobreport);
    actions->addSeparator();
    addTab(tsmanagebackup);
    addTab(tsimportbackup);

    skinMenu = menuBar()->addMenu(QStringLiteral("S&kin"));
    // The separator after this item marks where the skin items begin, which SkinItemNames relies
    // on.
    disableSkin = skinMenu->addAction(QStringLiteral("&Disable Skin"));
    disableSkin->setCheckable(true);
    connect(disableSkin, &QAction::triggered, this, &TMainWindow::DisableSkin);
    skinMenu->addSeparator();

    BuildWindowMenu();

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("&Content"), this, &TMainWindow::OpenHelp);
    help->addSeparator();
    homeAction_ = help->addAction(QStringLiteral("H&ome"), this, [this] { Dialogs().OpenUrl(homeUrl_); });
    // There is no help on the web: the manual beside the program is the help.
    help->addAction(QStringLiteral("Online &Help"), this, &TMainWindow::OpenHelp);
    // Nothing connects when the answer is No.
    help->addAction(QStringLiteral("Check &latest version"), this, [this] {
        if (Dialogs().AskYesNo(this, QStringLiteral("If there is a newer build, please upgrade your copy "
                                                    "to the latest version.\nDo you want to connect to the web "
                                                    "site now?")))
            RunUpdateCheck(this, true);
    });
    help->addSeparator();
    aboutAction = help->addAction(QStringLiteral("&About Vandrel ..."), this, [this] {
        TAboutBox dlg(this);
        dlg.exec();
    });

    // An action placed straight on the menu bar; ToggleLayout flips its label between Neat and
    // Classic.
    Simple1 = menuBar()->addAction(QStringLiteral("&Neat"));
    Simple1->setObjectName(QStringLiteral("Simple1"));
    connect(Simple1, &QAction::triggered, this, &TMainWindow::ToggleLayout);
}

// The arrangements of child windows; this window has none (its pages are tabs), so the
// menu is made, as the menu bar has always had it, and hidden.
void TMainWindow::BuildWindowMenu()
{
    // No mnemonic: a hidden menu would still claim Alt+W from the visible controls.
    windowMenu = menuBar()->addMenu(QStringLiteral("Window"));
    windowMenu->setObjectName(QStringLiteral("windowMenu"));
    windowMenu->addAction(QStringLiteral("&Cascade"));
    windowMenu->addAction(QStringLiteral("&Tile Horizontal"));
    windowMenu->addAction(QStringLiteral("Tile &Vertical"));
    windowMenu->addAction(QStringLiteral("&Arrange Icons"));
    // Only the menu's entry in the bar is hidden; its items have no connections.
    windowMenu->menuAction()->setVisible(false);
}

void TMainWindow::MigrateConfigFiles(const std::string& programDir)
{
    // The copy gets a trailing separator so the names can be appended directly.
    std::string p = programDir;
    IncludeBackslash(p);
    std::string d = VandrelDataPath();
    for (const char* name : {"Vandrel.ini", "dirs.txt", "emailto.txt", "emailcc.txt"})
        MoveFileIfMissing(p + name, d + name);
    // With the error_code overload, an unreadable path reads as "not a folder" rather than
    // throwing.
    std::error_code ec;
    for (const char* folder : {"Reports", "Log"}) {
        if (fs::is_directory(p + folder, ec))
            MoveFolderFiles(p + folder + "/", GetCommonDataPath(std::string(kVandrelSubPath) + "/" + folder));
    }
}

void TMainWindow::BuildSkinMenu()
{
    // Skin items follow the separator after Disable Skin; each one selects by its display name,
    // captured by value.
    for (const std::string& file : ListSkinFiles(programDir_ + "Skins/")) {
        QString name = QString::fromStdString(SkinNameOfFile(file));
        QAction* item = skinMenu->addAction(name);
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, [this, name] { SelectSkin(name); });
    }
}

QStringList TMainWindow::SkinItemNames() const
{
    QStringList names;
    // Becomes true at the first separator, so Disable Skin is never listed.
    bool past = false;
    for (QAction* a : skinMenu->actions()) {
        if (a->isSeparator()) {
            past = true;
            continue;
        }
        if (past)
            names << WithoutAmpersand(a->text());
    }
    return names;
}

QString TMainWindow::CheckedSkinName() const
{
    // Separators cannot be checked, so the first checked item other than Disable Skin is the
    // current skin.
    for (QAction* a : skinMenu->actions())
        if (a != disableSkin && a->isChecked())
            return WithoutAmpersand(a->text());
    return QString();
}

void TMainWindow::CheckSkinMenuItem(const QString& name)
{
    QString wanted = name;
    // A trailing "(...)" is dropped before comparing, so a stored name "Blue (2)" checks the item
    // "Blue".
    int paren = wanted.indexOf(QLatin1Char('('));
    if (paren >= 0)
        wanted = wanted.left(paren).trimmed();
    // Also clears Disable Skin; callers that disable the skin set that mark again afterwards.
    disableSkin->setChecked(false);
    for (QAction* a : skinMenu->actions())
        if (!a->isSeparator() && a != disableSkin)
            a->setChecked(!wanted.isEmpty() && WithoutAmpersand(a->text()) == wanted);
}

void TMainWindow::LoadViewSettings()
{
    TIniFile ini(IniPath());
    mmtoolbar->setChecked(ini.ReadBool("view", "toolbar", true));
    mmnav->setChecked(ini.ReadBool("view", "navigation", true));
    mmstatusbar->setChecked(ini.ReadBool("view", "statusbar", true));
    // Visibility is also set directly, because setChecked emits nothing when the value read equals
    // the default.
    plbar->setVisible(mmtoolbar->isChecked());
    pltoolbar->setVisible(mmnav->isChecked());
    statusBar()->setVisible(mmstatusbar->isChecked());

    // The skin name is kept even while disabled, so the file goes on holding the last skin.
    skinName_ = QString::fromStdString(ini.ReadString("Skin", "skin", kDefaultSkin));
    skinActive_ = !ini.ReadBool("Skin", "disable", false);
    if (skinActive_) {
        CheckSkinMenuItem(skinName_);
    } else {
        CheckSkinMenuItem(QString());
        disableSkin->setChecked(true);
    }
    for (QFrame* h : groupHeaders_)
        h->setVisible(skinActive_);
    QString layout = QString::fromStdString(ini.ReadString("Skin", "menu", "Neat"));
    // Any stored value containing "Classic" gives the Classic label, and anything else gives Neat;
    // only the label comes from here, while the banner and panel follow the view keys.
    Simple1->setText(layout.contains(QStringLiteral("Classic")) ? QStringLiteral("&Classic") : QStringLiteral("&Neat"));
}

void TMainWindow::SaveViewSettings()
{
    // Set first: from here on, the destructor does not save again.
    saved_ = true;
    TIniFile ini(IniPath());
    SaveMenuKeys(ini);
    ini.WriteBool("view", "toolbar", mmtoolbar->isChecked());
    ini.WriteBool("view", "navigation", mmnav->isChecked());
    ini.WriteBool("view", "statusbar", mmstatusbar->isChecked());
    ini.WriteString("Skin", "skin", skinName_.toStdString());
    ini.WriteBool("Skin", "disable", !skinActive_);
    ini.WriteString("Skin", "menu", WithoutAmpersand(Simple1->text()).toStdString());
}

// Which navigation groups are open, kept in the file as it has always been; not read back,
// as the groups always start open. "utilies" is the key's stored spelling.
void TMainWindow::SaveMenuKeys(TIniFile& ini) const
{
    // Null-safe; isHidden reads the group's own flag, whatever its parents show.
    auto open = [](const QFrame* group) { return group && !group->isHidden(); };
    ini.WriteBool("menu", "config", open(plconfig));
    ini.WriteBool("menu", "action", open(plaction));
    ini.WriteBool("menu", "utilies", open(plutilities));
}

void TMainWindow::ApplySkin()
{
    // Stays empty when the skin is disabled or its file cannot be found or read, and an empty
    // sheet restores the default look.
    QString sheet;
    if (skinActive_) {
        std::string file = FindSkinFile(programDir_ + "Skins/", skinName_.toStdString());
        std::ifstream in(file, std::ios::binary);
        if (!file.empty() && in)
            sheet = QString::fromStdString(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    setStyleSheet(sheet);
    // A rich-text link takes the palette's link colour, which a style sheet cannot set: a skin
    // that colours the banner link by name gets that colour written into the link itself.
    if (auto* web = findChild<QLabel*>(QStringLiteral("swlink"))) {
        QString style;
        if (sheet.contains(QLatin1String("QLabel#swlink"))) {
            // Polishing applies the new sheet now, so the palette read next already holds the
            // skin's colour for the link.
            web->ensurePolished();
            style = QStringLiteral(" style=\"color:%1\"").arg(web->palette().color(QPalette::WindowText).name());
        }
        // The href is fully encoded and HTML-escaped; the visible text uses the URL's display
        // form.
        web->setText(homeUrl_.isEmpty() ? QString()
                                        : QStringLiteral("<a href=\"%1\"%2>%3</a>")
                                              .arg(homeUrl_.toString(QUrl::FullyEncoded).toHtmlEscaped(), style,
                                                   homeUrl_.toDisplayString().toHtmlEscaped()));
        web->setVisible(!homeUrl_.isEmpty());
    }
}

// A new style sheet re-polishes and repaints every widget at once, and a layout switch
// relays the window out at once: neither needs the window minimised and restored to show.
void TMainWindow::SelectSkin(const QString& name)
{
    // Choosing a skin re-enables skinning, saves at once, and shows the header strips before
    // restyling.
    skinName_ = name;
    skinActive_ = true;
    CheckSkinMenuItem(name);
    SaveViewSettings();
    for (QFrame* h : groupHeaders_)
        h->setVisible(true);
    ApplySkin();
}

void TMainWindow::DisableSkin()
{
    // Triggering a checked Disable Skin unchecks it; when skinning is already off, the mark is put
    // back and nothing else changes.
    if (!skinActive_) {
        disableSkin->setChecked(true);
        return;
    }
    skinActive_ = false;
    CheckSkinMenuItem(QString());
    disableSkin->setChecked(true);
    SaveViewSettings();
    for (QFrame* h : groupHeaders_)
        h->setVisible(false);
    ApplySkin();
}

void TMainWindow::ToggleLayout()
{
    // Neat unchecks the banner and navigation toggles (hiding them) and the label turns to
    // Classic; Classic shows them again. The label names the layout the next click applies. The
    // status bar is untouched, and nothing is saved here.
    bool neat = WithoutAmpersand(Simple1->text()).contains(QStringLiteral("Neat"));
    mmtoolbar->setChecked(!neat);
    mmnav->setChecked(!neat);
    Simple1->setText(neat ? QStringLiteral("&Classic") : QStringLiteral("&Neat"));
}

void TMainWindow::ShowTab(Tab tab)
{
    // Setting the current index again emits nothing, so the page is refreshed by calling
    // PageChanged directly.
    if (pcmain->currentIndex() == tab)
        PageChanged(tab);
    else
        pcmain->setCurrentIndex(tab);
}

void TMainWindow::PageChanged(int index)
{
    // This also covers the -1 that QTabWidget reports when it has no current tab.
    if (index < 0 || index >= kTabCount)
        return;
    QWidget* sheet = sheets[index];
    if (index == tsbackup) {
        ShowBackupList(sheet);
    } else if (index == tsrestore) {
        ShowRestoreList(sheet);
    } else if (index == tssync) {
        ShowSyncList(sheet);
    } else if (index == tsjobreport) {
        ShowJobReport(sheet);
    } else if (index == tsmysql) {
        ShowServerList(sheet);
    } else if (index == tsmanagebackup) {
        ShowManageBackup(sheet);
    } else if (index == tsimportbackup) {
        ShowImportBackup(sheet);
    } else if (sheet->layout()->count() == 0) {
        auto* note = new QLabel(QString::fromLatin1(kTabs[index].emptyText), sheet);
        note->setObjectName(QStringLiteral("pagenote"));
        note->setAlignment(Qt::AlignCenter);
        note->setWordWrap(true);
        sheet->layout()->addWidget(note);
    }
    HighlightNavLink(links[index]);
    sbtab->setText(QString::fromLatin1(kTabs[index].caption));
}

// Unbolds the previous link and bolds the new one; a null link leaves none bold.
void TMainWindow::HighlightNavLink(THotlinkLabel* link)
{
    if (highlighted_) {
        QFont f = highlighted_->font();
        f.setBold(false);
        highlighted_->setFont(f);
    }
    highlighted_ = link;
    if (link) {
        QFont f = link->font();
        f.setBold(true);
        link->setFont(f);
    }
}

void TMainWindow::UpdateClock()
{
    // The C locale gives English day and month names and a 12-hour clock with AM/PM, whatever the
    // system locale.
    sbclock->setText(QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("dddd, MMMM d, yyyy hh:mm AP")));
}

void TMainWindow::OpenHelp()
{
    const std::string manual = ManualIndexPath(programDir_);
    std::error_code ec;
    // A missing or unreadable path counts as "not installed", and its path is named in the
    // message.
    if (fs::is_regular_file(manual, ec))
        Dialogs().OpenUrl(QUrl::fromLocalFile(QString::fromStdString(manual)));
    else
        Dialogs().ShowMessage(this, QStringLiteral("The user manual is not installed: %1 is missing.")
                                        .arg(QString::fromStdString(manual)));
}

bool TMainWindow::HasServerConfigured()
{
    std::unique_ptr<TQuery> q = OpenQuery("%s", "select count(*) as rc from tblserver");
    // When the query cannot be opened, the result is false without switching tabs or showing a
    // message.
    if (!q)
        return false;
    if (GetFieldInt(*q, "rc") != 0)
        return true;
    ShowTab(tsmysql);
    Dialogs().ShowMessage(this, QStringLiteral("No MySQL server is configured yet: please add one here."));
    return false;
}

void TMainWindow::closeEvent(QCloseEvent* event)
{
    // Saves on every close, and sets saved_, so the destructor does not save again.
    SaveViewSettings();
    QMainWindow::closeEvent(event);
}
