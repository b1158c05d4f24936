// The manager's small helpers: colours, checksums, versions, folder moves, histories.
#include <filesystem>

#include <QComboBox>
#include <QLocale>

#include <gtest/gtest.h>

#include "manager_helpers.h"
#include "helpers.h"
#include "manager_fixture.h"
#include "test_support.h"

namespace fs = std::filesystem;

TEST(ManagerHelpers, ParseColorReadsHashTextsAndNamesAndNeverRaises)
{
    TestApp();
    struct Case {
        const char* text;
        QColor expected;
    } cases[] = {
        {"#408080", QColor(0x40, 0x80, 0x80)},   // the information colour of report lines
        {"#0000ff", QColor(0, 0, 0xff)},
        {"#FF0000", QColor(0xff, 0, 0)},          // letter case of the digits does not matter
        {"#fff", Qt::white},                     // only "#" and six digits is a colour
        {"#12345", Qt::white},
        {"#gg0000", Qt::white},                  // not hexadecimal: white, no exception
        {"#-10000", Qt::white},
        {"#+f0000", Qt::white},
        {"Navy blue", QColor(0, 0, 0x80)},
        {"NAVY BLUE", QColor(0, 0, 0x80)},
        {"Red", QColor(0xff, 0, 0)},
        {"Olive green", QColor(0x80, 0x80, 0)},
        {"chartreuse", Qt::white},               // not in the table
        {"", Qt::white},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseColor(QString::fromLatin1(c.text)).name(), c.expected.name()) << c.text;
}

// The manager reads dates in the short form of its locale (the default locale, which
// follows the system's) when they are in neither of its own forms.
TEST(ManagerHelpers, ParseDateFollowsTheLocaleOfTheManager)
{
    TestApp();
    struct Restore {
        QLocale was;
        ~Restore() { QLocale::setDefault(was); }
    } restore{QLocale()};
    struct Case {
        QLocale::Language language;
        QLocale::Territory territory;
        const char* text;
        bool ok;
        int y, m, d;
    } cases[] = {
        {QLocale::English, QLocale::UnitedStates, "2024-02-29", true, 2024, 2, 29},
        {QLocale::English, QLocale::UnitedStates, "12/31/24", true, 2024, 12, 31},
        {QLocale::English, QLocale::UnitedStates, "31.12.24", false, 0, 0, 0},
        {QLocale::German, QLocale::Germany, "2024-02-29", true, 2024, 2, 29},
        {QLocale::German, QLocale::Germany, "31.12.24", true, 2024, 12, 31},
        {QLocale::German, QLocale::Germany, "12/31/24", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        QLocale::setDefault(QLocale(c.language, c.territory));
        SCOPED_TRACE(QLocale().name().toStdString() + " " + c.text);
        TDateTime date = 0;
        EXPECT_EQ(ParseDate(c.text, date), c.ok);
        if (c.ok)
            EXPECT_EQ(date, EncodeDateTime(c.y, c.m, c.d));
    }
}

TEST(ManagerHelpers, CrcChecksumIsAPlainMsbFirstCrcWithItsOwnPolynomial)
{
    // Reference values from a bit-by-bit computation, not the table.
    struct Case {
        std::string bytes;
        int32_t expected;
    } cases[] = {
        {"abc", 0x3A06543E},
        {"", 0},
        {"\x01", 0x04C10DB7},  // a single 1 is the polynomial itself
        {"office", -1901349169},  // top bit set: negative, as an integer column stores it
        {"\xff", -1309114188},
        {"mail.example.com", 1017424835},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CrcChecksum(c.bytes.data(), c.bytes.size()), c.expected) << c.bytes;
    EXPECT_EQ(MailAliasCrc("office"), -1901349169);
}

TEST(ManagerHelpers, ShortVersionDropsTheLastPart)
{
    struct Case {
        const char* version;
        const char* expected;
    } cases[] = {
        {"4.1.2.7", "4.1.2"},
        {"10.0", "10"},
        {"7", "7"},
        {"", ""},
        {"1.2.", "1.2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetShortVersion(c.version), c.expected) << c.version;
    // The build's own version has four parts, so the title shows three.
    std::string shortVersion = GetShortVersion(ProgramVersion());
    EXPECT_EQ(std::count(shortVersion.begin(), shortVersion.end(), '.'), 2) << ProgramVersion();
}

class ManagerHistory : public DataFolderTest {};

TEST_F(ManagerHistory, ComboHistoryLivesInTheDataFolderNewestFirst)
{
    TestApp();
    TempDir elsewhere;
    std::string oldCwd = fs::current_path().string();
    fs::current_path(elsewhere.Path());
    QComboBox combo;
    combo.setEditable(true);
    combo.setEditText(QStringLiteral("first@example.com"));
    EXPECT_TRUE(SaveComboHistory(&combo, "emailto.txt"));
    combo.setEditText(QStringLiteral("   "));
    EXPECT_TRUE(SaveComboHistory(&combo, "emailto.txt"));  // blanks only: nothing changes
    combo.setEditText(QStringLiteral("second@example.com"));
    EXPECT_TRUE(SaveComboHistory(&combo, "emailto.txt"));
    combo.setEditText(QStringLiteral("first@example.com"));
    EXPECT_TRUE(SaveComboHistory(&combo, "emailto.txt"));  // known: stays where it is
    fs::current_path(oldCwd);

    EXPECT_FALSE(fs::exists(elsewhere.File("emailto.txt")));
    EXPECT_EQ(ReadFileText(DataDir() + "emailto.txt"), "second@example.com\r\nfirst@example.com\r\n");
    QComboBox again;
    LoadComboHistory(&again, "emailto.txt");
    ASSERT_EQ(again.count(), 2);
    EXPECT_EQ(again.itemText(0), QStringLiteral("second@example.com"));
}

TEST_F(ManagerHistory, MoveFolderFilesMovesFilesOnlyWhereTheTargetHasNone)
{
    TempDir from, to;
    WriteFileText(from.File("a.log"), "old a");
    WriteFileText(from.File("b.log"), "old b");
    WriteFileText(to.File("b.log"), "new b");
    fs::create_directory(from.File("sub"));
    WriteFileText(from.File("sub/c.log"), "c");
    MoveFolderFiles(from.Path() + "/", to.Path() + "/");
    EXPECT_EQ(ReadFileText(to.File("a.log")), "old a");
    EXPECT_FALSE(fs::exists(from.File("a.log")));
    EXPECT_EQ(ReadFileText(to.File("b.log")), "new b");  // present in both: both stay
    EXPECT_EQ(ReadFileText(from.File("b.log")), "old b");
    EXPECT_TRUE(fs::exists(from.File("sub/c.log")));      // sub-folders are not entered
    EXPECT_FALSE(fs::exists(to.File("sub")));
    MoveFolderFiles(from.Path() + "/missing/", to.Path() + "/");  // silent
}
