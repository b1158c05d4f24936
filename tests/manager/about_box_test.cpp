/*
 * Tests the about box and the front page against a test data folder whose Vandrel.ini the tests
 * write. They check the version text, the memory line, how the update address and the [web] home
 * setting show, and how the front page closes on its timer. TScriptedDialogs records shown dialogs
 * and opened URLs, so a click on the home button is checked without a browser.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "about_box.h"
#include "front_page.h"
#include "manager_helpers.h"
#include "ini_file.h"
#include "manager_fixture.h"
#include "scripted_dialogs.h"
#include "test_support.h"

namespace {

class AboutTest : public DataFolderTest {
protected:
    void SetUp() override
    {
        // Base setup first, so the data folder exists before any widget reads Vandrel.ini.
        DataFolderTest::SetUp();
        TestApp();
    }
};

}  // namespace

TEST_F(AboutTest, ShowsVersionMemoryAndThatTheCheckIsOff)
{
    TScriptedDialogs dialogs;
    TAboutBox about;
    // The build's version without its last part.
    QString version = QStringLiteral(" (v") + QString::fromStdString(GetShortVersion(ProgramVersion())) + QStringLiteral(")");
    // Exactly three numeric parts, e.g. " (v1.4.2)".
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ \\(v\\d+\\.\\d+\\.\\d+\\)$")).match(version).hasMatch())
        << version.toStdString();
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Vandrel") + version);
    EXPECT_EQ(about.VersionLabel()->text(), QStringLiteral("Vandrel") + version);
    EXPECT_TRUE(about.MemoryLabel()->text().endsWith(QStringLiteral(" MB of memory")));
    // The first word is the megabyte count, e.g. "512 MB of memory" gives 512, which must be
    // positive.
    EXPECT_GT(about.MemoryLabel()->text().section(QLatin1Char(' '), 0, 0).toLongLong(), 0);
    EXPECT_TRUE(about.UpdateLabel()->text().contains(QStringLiteral("update check is off")));
    // isVisibleTo, since the box was never shown; with no [web] home the button stays hidden.
    EXPECT_FALSE(about.HomeButton()->isVisibleTo(&about));
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(AboutTest, TheUpdateAddressIsNoHomePageAndWebHomeOpensOnAClick)
{
    TIniFile ini(DataDir() + "Vandrel.ini");
    // Only an update URL: the label names just its host, and it must not become the home button.
    ini.WriteString("upgrade", "url", "https://updates.example.org/vandrel/latest.html?x=1");
    {
        TScriptedDialogs dialogs;
        TAboutBox about;
        about.show();
        EXPECT_EQ(about.UpdateLabel()->text(), QStringLiteral("Updates are looked for at updates.example.org."));
        EXPECT_FALSE(about.HomeButton()->isVisible());
    }
    ini.WriteString("web", "home", "https://www.example.org/vandrel/");
    TScriptedDialogs dialogs;
    TAboutBox about;
    about.show();
    ASSERT_TRUE(about.HomeButton()->isVisible());
    EXPECT_EQ(about.HomeButton()->text(), QStringLiteral("https://www.example.org/vandrel/"));
    // The click lands in dialogs.openedUrls, recorded once.
    QTest::mouseClick(about.HomeButton(), Qt::LeftButton);
    EXPECT_EQ(dialogs.openedUrls, QList<QUrl>{QUrl(QStringLiteral("https://www.example.org/vandrel/"))});
}

TEST_F(AboutTest, FrontPageWithTimeZeroClosesAtOnce)
{
    // Time zero: exec must return Accepted at once and leave the page hidden.
    TFrontPage front(nullptr, 0);
    EXPECT_TRUE(front.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(front.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(front.exec(), QDialog::Accepted);
    EXPECT_FALSE(front.isVisible());

    // Shown without exec, it goes by its timer.
    TFrontPage shown(nullptr, 0);
    shown.show();
    // Without exec, only its timer closes it; qWaitFor runs events for up to 30000 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.isVisible(); }, 30000));
}

// The splash names the web address only when Vandrel.ini has a real one.
TEST_F(AboutTest, FrontPageShowsTheHomeAddressOnlyWhenThereIsOne)
{
    struct Case {
        const char* home;
        QString shown;  // empty: the label is hidden
    } cases[] = {
        {"", QString()},
        {"ftp://files.example.org/", QString()},
        {"https://www.example.org/vandrel/", QStringLiteral("https://www.example.org/vandrel/")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home);
        TIniFile(DataDir() + "Vandrel.ini").WriteString("web", "home", c.home);
        // A long time, so the timer cannot close the page while it is checked.
        TFrontPage front(nullptr, 60000);
        front.show();
        EXPECT_EQ(front.HomeLabel()->isVisible(), !c.shown.isEmpty());
        if (!c.shown.isEmpty())
            EXPECT_EQ(front.HomeLabel()->text(), c.shown);
        front.close();
    }
}
