// The main window: settings kept across starts, skins, migration, pages, menus, one
// instance per user.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include <QAction>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "about_box.h"
#include "latest_version.h"
#include "hotlink_label.h"
#include "instance_lock.h"
#include "job_report.h"
#include "mail_accounts.h"
#include "main_window.h"
#include "file_lock.h"
#include "ini_file.h"
#include "accessible.h"
#include "manager_fixture.h"

namespace fs = std::filesystem;

class ManagerMain : public ManagerFixture {
protected:
    // A program folder with two skins (extensions in both cases) and files that are none.
    void SetUp() override
    {
        ManagerFixture::SetUp();
        fs::create_directories(program_.File("Skins/notes.asz.d"));
        WriteFileText(program_.File("Skins/Office2007 Blue.asz"), "QMainWindow { background-color: #dbe7f5; }");
        WriteFileText(program_.File("Skins/Dark.ASZ"), "QMainWindow { background-color: #202020; }");
        WriteFileText(program_.File("Skins/readme.txt"), "not a skin");
    }
    std::unique_ptr<TMainWindow> Start() { return std::make_unique<TMainWindow>(program_.Path() + "/", 0); }
    std::string Ini() { return DataDir() + "Vandrel.ini"; }
    TempDir program_;
};

TEST_F(ManagerMain, RestartKeepsViewAndSkin)
{
    {
        auto w = Start();
        w->show();
        EXPECT_EQ(w->SkinItemNames(), QStringList({QStringLiteral("Dark"), QStringLiteral("Office2007 Blue")}));
        EXPECT_EQ(w->CheckedSkinName(), QStringLiteral("Office2007 Blue"));  // the default
        EXPECT_TRUE(w->styleSheet().contains(QStringLiteral("#dbe7f5")));
        w->SelectSkin(QStringLiteral("Dark"));
        EXPECT_TRUE(w->styleSheet().contains(QStringLiteral("#202020")));
        w->Simple1->trigger();  // "Neat": banner and navigation go
        EXPECT_EQ(w->Simple1->text().remove('&'), QStringLiteral("Classic"));
        EXPECT_FALSE(w->plbar->isVisible());
        EXPECT_FALSE(w->pltoolbar->isVisible());
        w->mmstatusbar->trigger();
        EXPECT_FALSE(w->statusBar()->isVisible());
        w->close();
    }
    TIniFile ini(Ini());
    EXPECT_EQ(ini.ReadString("Skin", "menu", ""), "Classic");
    EXPECT_EQ(ini.ReadString("Skin", "skin", ""), "Dark");
    EXPECT_EQ(ini.ReadString("Skin", "disable", ""), "0");
    EXPECT_EQ(ini.ReadString("view", "toolbar", ""), "0");
    {
        auto w = Start();
        w->show();
        EXPECT_EQ(w->CheckedSkinName(), QStringLiteral("Dark"));
        EXPECT_TRUE(w->styleSheet().contains(QStringLiteral("#202020")));
        EXPECT_FALSE(w->plbar->isVisible());
        EXPECT_FALSE(w->pltoolbar->isVisible());
        EXPECT_FALSE(w->statusBar()->isVisible());
        EXPECT_EQ(w->Simple1->text().remove('&'), QStringLiteral("Classic"));
        w->Simple1->trigger();  // "Classic" brings them back
        EXPECT_TRUE(w->plbar->isVisible());
        EXPECT_TRUE(w->pltoolbar->isVisible());
        w->disableSkin->trigger();
        EXPECT_TRUE(w->styleSheet().isEmpty());
        EXPECT_TRUE(w->CheckedSkinName().isEmpty());
        w->close();
    }
    {
        auto w = Start();
        w->show();
        EXPECT_TRUE(w->disableSkin->isChecked());
        EXPECT_TRUE(w->styleSheet().isEmpty());
        EXPECT_TRUE(w->plbar->isVisible());
        w->disableSkin->trigger();  // already off: stays off
        EXPECT_TRUE(w->disableSkin->isChecked());
        w->SelectSkin(QStringLiteral("Office2007 Blue"));
        EXPECT_FALSE(w->disableSkin->isChecked());
        EXPECT_EQ(TIniFile(Ini()).ReadString("Skin", "disable", ""), "0");  // written at the choice
    }
}

TEST_F(ManagerMain, StoredSkinNamesCheckOnlyTheirOwnItem)
{
    struct Case {
        const char* stored;
        const char* checked;   // "" for none
        const char* colour;    // in the sheet, "" for no sheet
    } cases[] = {
        {"Dark", "Dark", "#202020"},
        {"Dark (my note)", "Dark", "#202020"},
        {"dark", "", ""},                    // names compare with their letter case
        {"Office2007 Blue", "Office2007 Blue", "#dbe7f5"},
        {"../Skins/Dark", "", ""},           // only the skins of the folder
        {"readme", "", ""},
        {"Disable Skin", "", ""},
    };
    for (const Case& c : cases) {
        TIniFile(Ini()).WriteString("Skin", "skin", c.stored);
        auto w = Start();
        EXPECT_EQ(w->CheckedSkinName(), QString::fromLatin1(c.checked)) << c.stored;
        if (*c.colour)
            EXPECT_TRUE(w->styleSheet().contains(QString::fromLatin1(c.colour))) << c.stored;
        else
            EXPECT_TRUE(w->styleSheet().isEmpty()) << c.stored;
        EXPECT_FALSE(w->disableSkin->isChecked()) << c.stored;
    }
}

// [menu] tells which navigation groups are open. It is written before the view and skin
// sections, never read: the groups start open whatever it says.
TEST_F(ManagerMain, MenuKeysAreWrittenFirstAndNotRead)
{
    auto groupsOpen = [](TMainWindow& w) {
        return w.plconfig->isVisibleTo(&w) && w.plaction->isVisibleTo(&w) && w.plutilities->isVisibleTo(&w);
    };
    {
        auto w = Start();
        w->show();
        EXPECT_TRUE(groupsOpen(*w));
        w->close();
    }
    const std::string text = ReadFileText(Ini());
    ASSERT_NE(text.find("[menu]"), std::string::npos) << text;
    EXPECT_LT(text.find("[menu]"), text.find("[view]")) << text;
    EXPECT_LT(text.find("[view]"), text.find("[Skin]")) << text;
    for (const char* key : {"config", "action", "utilies"})
        EXPECT_EQ(TIniFile(Ini()).ReadString("menu", key, ""), "1") << key;

    for (const char* key : {"config", "action", "utilies"})
        TIniFile(Ini()).WriteString("menu", key, "0");
    {
        auto w = Start();
        w->show();
        EXPECT_TRUE(groupsOpen(*w));
        w->close();
    }
    for (const char* key : {"config", "action", "utilies"})
        EXPECT_EQ(TIniFile(Ini()).ReadString("menu", key, ""), "1") << key;
}

// The arrangements of child windows are there but hidden: the pages are tabs.
TEST_F(ManagerMain, WindowMenuIsMadeAndHidden)
{
    auto w = Start();
    w->show();
    QMenu* found = nullptr;
    QStringList titles;
    for (QAction* a : w->menuBar()->actions()) {
        titles << a->text().remove('&');
        if (a->text().remove('&') == QStringLiteral("Window"))
            found = a->menu();
    }
    // Between Skin and Help.
    EXPECT_EQ(titles.indexOf("Window"), titles.indexOf("Skin") + 1) << titles.join(',').toStdString();
    EXPECT_EQ(titles.indexOf("Help"), titles.indexOf("Window") + 1) << titles.join(',').toStdString();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, w->windowMenu);
    EXPECT_FALSE(found->menuAction()->isVisible());
    QStringList items;
    for (QAction* a : found->actions())
        items << a->text().remove('&');
    EXPECT_EQ(items, QStringList({"Cascade", "Tile Horizontal", "Tile Vertical", "Arrange Icons"}));
}

TEST_F(ManagerMain, FilesOfAnOlderInstallationMoveInBeforeTheSettingsAreRead)
{
    WriteFileText(program_.File("Vandrel.ini"), "[view]\r\ntoolbar=0\r\n[Skin]\r\nmenu=Classic\r\n[report]\r\nperiod=9\r\n");
    WriteFileText(program_.File("dirs.txt"), "/backups\r\n");
    WriteFileText(program_.File("emailto.txt"), "ops@example.com\r\n");
    fs::create_directories(program_.File("Reports/old"));
    WriteFileText(program_.File("Reports/a.log"), "0 a\r\n");
    fs::create_directories(program_.File("Log"));
    WriteFileText(program_.File("Log/Quessel.log"), "log\n");
    {
        auto w = Start();
        w->show();
        EXPECT_FALSE(w->plbar->isVisible());  // the moved settings are in force at once
        EXPECT_EQ(w->Simple1->text().remove('&'), QStringLiteral("Classic"));
    }
    EXPECT_EQ(TIniFile(Ini()).ReadInteger("report", "period", 0), 9);
    for (const char* name : {"Vandrel.ini", "dirs.txt", "emailto.txt", "Reports/a.log", "Log/Quessel.log"}) {
        EXPECT_TRUE(fs::exists(DataDir() + name)) << name;
        EXPECT_FALSE(fs::exists(program_.File(name))) << name;
    }
    EXPECT_TRUE(fs::exists(program_.File("Reports/old")));
    EXPECT_FALSE(fs::exists(DataDir() + "Reports/old"));

    // Next time the data folder has its own file: the one beside the program stays unread.
    WriteFileText(program_.File("Vandrel.ini"), "[view]\r\nstatusbar=0\r\n");
    auto w = Start();
    w->show();
    EXPECT_TRUE(w->statusBar()->isVisible());
    EXPECT_TRUE(fs::exists(program_.File("Vandrel.ini")));
}

TEST_F(ManagerMain, EachPageIsMadeOnItsFirstShowAndNoTabIsBlank)
{
    auto w = Start();
    w->show();
    EXPECT_EQ(w->pcmain->currentIndex(), TMainWindow::tsbackup);
    EXPECT_EQ(w->sbtab->text(), QStringLiteral("Backup"));
    EXPECT_TRUE(w->links[TMainWindow::tsbackup]->font().bold());
    EXPECT_EQ(w->sheets[TMainWindow::tsjobreport]->findChild<TJobReportPage*>(), nullptr);

    QTest::mouseClick(w->links[TMainWindow::tsjobreport], Qt::LeftButton);
    EXPECT_EQ(w->pcmain->currentIndex(), TMainWindow::tsjobreport);
    EXPECT_EQ(w->sbtab->text(), QStringLiteral("Job Report"));
    EXPECT_TRUE(w->links[TMainWindow::tsjobreport]->font().bold());
    EXPECT_FALSE(w->links[TMainWindow::tsbackup]->font().bold());
    EXPECT_EQ(w->sheets[TMainWindow::tsjobreport]->findChildren<TJobReportPage*>().size(), 1);

    // By keyboard: a focused link opens its tab with Enter.
    w->links[TMainWindow::tsmysql]->setFocus();
    QTest::keyClick(w->links[TMainWindow::tsmysql], Qt::Key_Return);
    EXPECT_EQ(w->pcmain->currentIndex(), TMainWindow::tsmysql);
    w->ShowTab(TMainWindow::tsjobreport);
    EXPECT_EQ(w->sheets[TMainWindow::tsjobreport]->findChildren<TJobReportPage*>().size(), 1);

    for (int i = 0; i < TMainWindow::kTabCount; ++i) {
        w->ShowTab(static_cast<TMainWindow::Tab>(i));
        EXPECT_EQ(w->sheets[i]->layout()->count(), 1) << i;
    }
}

// Through the accessibility interfaces: the navigation links are links whose press opens
// their tab once the action has returned; the frame names every control.
TEST_F(ManagerMain, NavigationLinksArePressedThroughTheAccessibilityInterfaces)
{
    auto w = Start();
    w->show();
    for (int tab : {TMainWindow::tsjobreport, TMainWindow::tsmysql, TMainWindow::tsbackup}) {
        QAccessibleInterface* link = Accessible(w->links[tab]);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->role(), QAccessible::Link);
        EXPECT_EQ(link->text(QAccessible::Name), w->pcmain->tabText(tab).remove(QLatin1Char('&')));
        Act(link, QAccessibleActionInterface::pressAction());
        EXPECT_TRUE(WaitUntil([&] { return w->pcmain->currentIndex() == tab; }, 5000)) << tab;
    }
    for (int i = 0; i < TMainWindow::kTabCount; ++i) {
        w->ShowTab(static_cast<TMainWindow::Tab>(i));
        SCOPED_TRACE(w->pcmain->tabText(i).toStdString());
        EXPECT_EQ(UnnamedControls(w.get()), "");
        EXPECT_EQ(HeadersWithoutName(w.get()), "");
    }
}

TEST_F(ManagerMain, HasServerConfiguredSendsTheUserToTheServerTabOnce)
{
    auto w = Start();
    w->show();
    EXPECT_FALSE(w->HasServerConfigured());
    EXPECT_EQ(w->pcmain->currentIndex(), TMainWindow::tsmysql);
    EXPECT_EQ(Boxes().messages,
              QStringList{QStringLiteral("No MySQL server is configured yet: please add one here.")});
    InsertServer(ServerRow{});
    w->ShowTab(TMainWindow::tsbackup);
    EXPECT_TRUE(w->HasServerConfigured());
    EXPECT_EQ(w->pcmain->currentIndex(), TMainWindow::tsbackup);
    EXPECT_EQ(Boxes().messages.size(), 1);
}

TEST_F(ManagerMain, HelpAndFolderOpenThroughTheDesktopAndAboutIsModal)
{
    auto w = Start();
    w->show();
    QMenu* help = nullptr;
    QMenu* file = nullptr;
    for (QAction* a : w->menuBar()->actions()) {
        if (a->text() == QStringLiteral("&Help"))
            help = a->menu();
        if (a->text() == QStringLiteral("&File"))
            file = a->menu();
    }
    ASSERT_TRUE(help && file);
    auto item = [](QMenu* menu, const char* text) {
        for (QAction* a : menu->actions())
            if (a->text() == QString::fromLatin1(text))
                return a;
        ADD_FAILURE() << "no item " << text;
        return static_cast<QAction*>(nullptr);
    };
    // This program folder has no manual: both help items say so and open nothing.
    const QString missing = QStringLiteral("The user manual is not installed: %1 is missing.")
                                .arg(QString::fromStdString(program_.File("help/index.html")));
    item(help, "&Content")->trigger();
    item(help, "Online &Help")->trigger();
    EXPECT_EQ(Boxes().messages, QStringList({missing, missing}));
    item(file, "&Open data folder ...")->trigger();
    ASSERT_EQ(Boxes().openedUrls.size(), 1);
    EXPECT_EQ(Boxes().openedUrls[0], QUrl::fromLocalFile(QString::fromStdString(DataDir())));
    Boxes().AnswerYesNo(false);
    item(help, "Check &latest version")->trigger();
    EXPECT_TRUE(Boxes().AllAnswered());
    Boxes().AnswerYesNo(true);  // asked for: without [upgrade] url it says the check is off
    item(help, "Check &latest version")->trigger();
    EXPECT_EQ(Boxes().messages.back(), UpdateCheckOffText());

    QString title;
    {
        TNextModal next([&](QDialog* d) {
            EXPECT_NE(qobject_cast<TAboutBox*>(d), nullptr);
            title = d->windowTitle();
            d->accept();
        });
        w->aboutAction->trigger();
    }
    EXPECT_FALSE(title.isEmpty());
    EXPECT_TRUE(w->windowTitle().startsWith(QStringLiteral("Vandrel (v"))) << w->windowTitle().toStdString();

    // Mail accounts are reached without a job editor.
    {
        TNextModal next([](QDialog* d) {
            EXPECT_NE(qobject_cast<TMailAccountsDialog*>(d), nullptr);
            d->reject();
        });
        w->mmmail->trigger();
    }
}

namespace {

QAction* HelpItem(TMainWindow& w, const char* text)
{
    for (QAction* top : w.menuBar()->actions())
        if (top->text() == QStringLiteral("&Help"))
            for (QAction* a : top->menu()->actions())
                if (a->text() == QString::fromLatin1(text))
                    return a;
    ADD_FAILURE() << "no Help item " << text;
    return nullptr;
}

}  // namespace

TEST_F(ManagerMain, ContentAndOnlineHelpOpenTheManualBesideTheProgram)
{
    // The manual as the build ships it, in this program folder.
    fs::copy(fs::path(VANDREL_BIN_DIR) / "help", program_.File("help"), fs::copy_options::recursive);
    auto w = Start();
    w->show();
    HelpItem(*w, "&Content")->trigger();
    HelpItem(*w, "Online &Help")->trigger();
    EXPECT_TRUE(Boxes().messages.isEmpty()) << Boxes().messages.join(QLatin1Char('\n')).toStdString();
    const QUrl manual = QUrl::fromLocalFile(QString::fromStdString(program_.File("help/index.html")));
    ASSERT_EQ(Boxes().openedUrls, QList<QUrl>({manual, manual}));
    EXPECT_EQ(manual.scheme(), QStringLiteral("file"));
    EXPECT_TRUE(fs::is_regular_file(manual.toLocalFile().toStdString()));
}

// Every link to the web site (Help > Home, the banner, the About box) follows [web] home:
// shown and opening that address when it is an http(s) address, hidden otherwise.
TEST_F(ManagerMain, WebLinksShowOnlyForAnHttpAddressInTheIni)
{
    struct Case {
        const char* home;  // nullptr: no key at all
        const char* opens;  // nullptr: no link anywhere
    };
    const Case cases[] = {
        {nullptr, nullptr},
        {"", nullptr},
        {"ftp://x", nullptr},
        {"file:///etc/passwd", nullptr},
        {"https://", nullptr},
        {"not an address", nullptr},
        {"https://example.org/", "https://example.org/"},
        {" http://example.org/vandrel ", "http://example.org/vandrel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home ? c.home : "(no key)");
        fs::remove(Ini());
        if (c.home)
            TIniFile(Ini()).WriteString("web", "home", c.home);
        Boxes().openedUrls.clear();
        auto w = Start();
        w->show();
        QAction* home = HelpItem(*w, "H&ome");
        ASSERT_TRUE(home);
        auto* web = w->findChild<QLabel*>(QStringLiteral("swlink"));
        ASSERT_TRUE(web);
        auto* site = w->findChild<THotlinkLabel*>(QStringLiteral("lbsite"));
        ASSERT_TRUE(site);
        EXPECT_FALSE(site->isVisibleTo(w.get()));
        QString aboutLink;
        bool aboutShown = false;
        {
            TNextModal next([&](QDialog* d) {
                auto* about = qobject_cast<TAboutBox*>(d);
                ASSERT_TRUE(about);
                aboutShown = about->HomeButton()->isVisibleTo(about);
                if (aboutShown) {
                    aboutLink = about->HomeButton()->text();
                    QTest::mouseClick(about->HomeButton(), Qt::LeftButton);
                }
                d->accept();
            });
            w->aboutAction->trigger();
        }
        if (!c.opens) {
            EXPECT_FALSE(home->isVisible());
            EXPECT_FALSE(web->isVisibleTo(w.get()));
            EXPECT_FALSE(aboutShown);
            emit site->clicked();
            EXPECT_TRUE(Boxes().openedUrls.isEmpty());
            continue;
        }
        const QUrl expected(QString::fromLatin1(c.opens));
        EXPECT_TRUE(home->isVisible());
        EXPECT_TRUE(web->isVisibleTo(w.get()));
        EXPECT_TRUE(web->text().contains(QStringLiteral("href=\"%1\"").arg(expected.toString()))) << web->text().toStdString();
        EXPECT_TRUE(aboutShown);
        EXPECT_EQ(aboutLink, expected.toDisplayString());
        home->trigger();
        emit web->linkActivated(expected.toString());
        emit site->clicked();
        EXPECT_EQ(Boxes().openedUrls, QList<QUrl>({expected, expected, expected, expected}));  // About, Home, banner, lbsite
    }
}

TEST_F(ManagerMain, ASecondStartEndsAtOnceWithoutTouchingTheFirst)
{
    // The first manager's lock, held here.
    std::string locks = DataDir() + "Locks";
    fs::create_directories(locks);
    TFileLock first(locks + "/Vandrel-" + std::to_string(getuid()) + ".lock");
    ASSERT_TRUE(first.TryLock());
    CommandResult second = RunProgram({"timeout", "60", std::string(VANDREL_BIN_DIR) + "/Vandrel"});
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(second.output.empty()) << second.output;
    EXPECT_TRUE(first.Held());
    EXPECT_FALSE(fs::exists(DataDir() + "Vandrel.ini"));  // it never got as far as a window
}

TEST_F(ManagerMain, TheInstanceLockTellsAnotherManagerFromAFolderThatCannotBeWritten)
{
    // A data folder below a plain file cannot be made, by root neither.
    TempDir place;
    WriteFileText(place.File("plain"), "a file");
    const std::string unwritable = place.File("plain/profile");
    struct Profile {
        std::string saved = std::getenv("ALLUSERSPROFILE");
        ~Profile() { setenv("ALLUSERSPROFILE", saved.c_str(), 1); }
    } restore;

    {
        TInstanceLock first;
        ASSERT_EQ(first.Take(), TInstanceLock::Taken) << first.Error();
        TInstanceLock second;
        EXPECT_EQ(second.Take(), TInstanceLock::HeldByAnother);
        EXPECT_TRUE(second.Error().empty());
    }
    setenv("ALLUSERSPROFILE", unwritable.c_str(), 1);
    TInstanceLock lock;
    EXPECT_EQ(lock.Take(), TInstanceLock::Failed);
    EXPECT_NE(lock.Error().find(unwritable + "/Velmor/Vandrel/Locks/"), std::string::npos) << lock.Error();
    EXPECT_NE(lock.Error().find("Not a directory"), std::string::npos) << lock.Error();

    // The program says so and does not end as if all were well. Its box waits for a
    // person here, so the run is cut short; the text also goes to the terminal.
    CommandResult run = RunProgram(
        {"env", "ALLUSERSPROFILE=" + unwritable, "timeout", "5", std::string(VANDREL_BIN_DIR) + "/Vandrel"});
    EXPECT_NE(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Vandrel cannot start: its lock file " + unwritable), std::string::npos) << run.output;
}

namespace {

// The manager program, started with this test's environment; its pid.
pid_t StartManager()
{
    const std::string program = std::string(VANDREL_BIN_DIR) + "/Vandrel";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

// True once the process holds the manager's instance lock, the first thing a start does
// (seen in /proc/locks, so that the lock is not touched).
bool HoldsInstanceLock(pid_t pid, const std::string& lockFile)
{
    struct stat st {};
    if (stat(lockFile.c_str(), &st) != 0)
        return false;
    std::ifstream in("/proc/locks");
    const std::string inode = ":" + std::to_string(st.st_ino);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, owner, device;
        fields >> number >> kind >> mode >> access >> owner >> device;
        if (kind == "FLOCK" && owner == std::to_string(pid) && device.ends_with(inode))
            return true;
    }
    return false;
}

// The process's wait status once it ended within the limit, else -1 (it is then killed).
int WaitForEnd(pid_t pid, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (clock.elapsed() > limitMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    return status;
}

}  // namespace

// SIGTERM at any moment of a start (as soon as the manager holds its instance lock, while
// its windows are being made, once the main window shows): the manager ends with status 0,
// as its Exit does, and what a killed conversion left in the last output folder is gone.
TEST_F(ManagerMain, SigtermAtAnyMomentAfterTheStartEndsItCleanly)
{
    TempDir out;
    TIniFile(Ini()).WriteString("recently", "convert_output", out.Path());
    const pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0)
        _exit(0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    const std::string left = out.File(".vandrel-convert-" + std::to_string(dead) + "-x.sql.part");
    const std::string lockFile = DataDir() + "Locks/Vandrel-" + std::to_string(getuid()) + ".lock";
    for (int delayMs : {0, 20, 100, 400, 1500, 4000}) {
        SCOPED_TRACE(delayMs);
        WriteFileText(left, "left by a killed conversion");
        const pid_t pid = StartManager();
        ASSERT_GT(pid, 0);
        QElapsedTimer clock;
        clock.start();
        while (!HoldsInstanceLock(pid, lockFile) && clock.elapsed() < 30000)
            usleep(500);
        ASSERT_TRUE(HoldsInstanceLock(pid, lockFile)) << "the manager never started";
        usleep(static_cast<useconds_t>(delayMs) * 1000);
        kill(pid, SIGTERM);
        const int status = WaitForEnd(pid, 30000);
        ASSERT_NE(status, -1) << "the manager did not end";
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
        EXPECT_FALSE(fs::exists(left));
    }
}

TEST_F(ManagerMain, AnExceptionLeavingAnEventHandlerIsShownAndTheProgramGoesOn)
{
    auto w = Start();
    w->show();
    auto* thrower = new QPushButton(QStringLiteral("throw"), w.get());
    int throws = 0;
    QObject::connect(thrower, &QPushButton::clicked, [&] {
        ++throws;
        // Halfway through a save: the catalogue's write lock is held.
        ASSERT_TRUE(ExecSQL("%s", "begin immediate"));
        ASSERT_TRUE(ExecSQL("%s", "insert into tblserver (servername) values ('half')"));
        if (throws == 1)
            throw std::runtime_error("The disk is full");
        throw 42;
    });
    thrower->show();
    QTest::mouseClick(thrower, Qt::LeftButton);
    QTest::mouseClick(thrower, Qt::LeftButton);
    EXPECT_EQ(throws, 2);
    EXPECT_EQ(Boxes().messages,
              QStringList({QStringLiteral("The disk is full"), QStringLiteral("An unknown error occurred.")}));

    // Nothing half-saved, no lock left behind: another program writes, and so does the window.
    TCatalogDb other;
    ASSERT_TRUE(other.Open(CatalogPath()));
    other.SetBusyTimeout(1000);
    EXPECT_TRUE(other.Execute("insert into tblserver (servername) values ('agent')")) << other.LastError();
    EXPECT_TRUE(ExecSQL("%s", "insert into tblserver (servername) values ('window')"));
    auto q = OpenQuery("%s", "select count(*) as rc from tblserver where servername='half'");
    ASSERT_TRUE(q);
    EXPECT_EQ(GetFieldInt(*q, "rc"), 0);
    w->ShowTab(TMainWindow::tsmysql);
    EXPECT_EQ(w->pcmain->currentIndex(), TMainWindow::tsmysql);
    EXPECT_EQ(Boxes().messages.size(), 2);
}
