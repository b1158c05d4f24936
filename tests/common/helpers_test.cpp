/*
 * Tests of small helpers: shared data folders with setgid group permissions, moving a file only
 * into a free name, number and list formatting, report-line parsing, XML child lookup, file sizes
 * above 4 GiB and errno text. Most cases work in a fresh TempDir; the data-path case uses
 * DataFolderTest's root_ as the base folder.
 */
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "helpers.h"
#include "test_support.h"

class DataPathTest : public DataFolderTest {};

TEST_F(DataPathTest, CreatesSharedFoldersAndEndsWithSlash)
{
    // The backslash in the argument becomes a folder separator, each level is created, and the
    // result ends with '/'.
    std::string path = GetCommonDataPath("Velmor\\Vandrel");
    EXPECT_EQ(path, root_.Path() + "/Velmor/Vandrel/");
    for (const std::string& dir : {root_.Path() + "/Velmor", root_.Path() + "/Velmor/Vandrel"}) {
        struct stat st;
        ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // 07777 keeps the permission and special bits, so the mode must be exactly 02770: setgid,
        // plus read, write and search for owner and group, and nothing for others.
        EXPECT_EQ(st.st_mode & 07777, 02770u) << dir;
    }
    EXPECT_EQ(VandrelDataPath(), path);
}

TEST(CreateSharedDirectory, ExistenceNotKindAndTheRoot)
{
    TempDir dir;
    WriteFileText(dir.File("afile"), "x");
    // An existing path counts as success even when it is a file, the root already exists, and an
    // empty path fails; a trailing slash is accepted and missing parents are made.
    EXPECT_EQ(CreateSharedDirectory(dir.File("afile")), 1);
    EXPECT_EQ(CreateSharedDirectory("/"), 1);
    EXPECT_EQ(CreateSharedDirectory(""), 0);
    EXPECT_EQ(CreateSharedDirectory(dir.File("a/b/c/")), 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("a/b/c")));
    // A parent that is a file cannot hold a folder.
    EXPECT_EQ(CreateSharedDirectory(dir.File("afile/sub")), 0);
}

TEST(MoveFileIfMissing, MovesOnlyIntoAnEmptyPlace)
{
    TempDir dir;
    WriteFileText(dir.File("old"), "old");
    WriteFileText(dir.File("new"), "new");
    // The destination already exists, so nothing moves and both files keep their text.
    MoveFileIfMissing(dir.File("old"), dir.File("new"));
    EXPECT_EQ(ReadFileText(dir.File("old")), "old");
    EXPECT_EQ(ReadFileText(dir.File("new")), "new");

    MoveFileIfMissing(dir.File("old"), dir.File("moved"));
    EXPECT_FALSE(std::filesystem::exists(dir.File("old")));
    EXPECT_EQ(ReadFileText(dir.File("moved")), "old");
}

TEST(SmallHelpers, FormatsJoinsAndFinds)
{
    struct {
        int64_t value;
        const char* text;
    } thousands[] = {{0, "0"},       {7, "7"},         {999, "999"},           {1000, "1,000"},
                     {12345, "12,345"}, {123456, "123,456"}, {1234567, "1,234,567"},
                     {9007199254740993LL, "9,007,199,254,740,993"}};
    for (const auto& c : thousands)
        EXPECT_EQ(FormatThousands(c.value), c.text);

    EXPECT_EQ(JoinStrings({}), "");
    EXPECT_EQ(JoinStrings({"a", "b", "c"}), "a,b,c");
    // The expected text fits a rule where a comma is added only once the result is non-empty:
    // leading empty items vanish, and an empty item after text still adds its comma.
    EXPECT_EQ(JoinStrings({"", "", "b", "", "c"}), "b,,c");

    // Positions count from 1: the last '/' of "a/b/c" is at 4, and 0 means not found.
    EXPECT_EQ(LastCharPos("a/b/c", '/'), 4u);
    EXPECT_EQ(LastCharPos("abc", '/'), 0u);
    std::string p = "x";
    IncludeBackslash(p);
    EXPECT_EQ(p, "x/");
    // An empty path gets no separator, so it never becomes the root.
    p.clear();
    IncludeBackslash(p);
    EXPECT_EQ(p, "");

    // Braces, uppercase hex digits and 8-4-4-4-12 grouping; two calls must also differ.
    std::regex guid("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
    std::string g1 = NewGuidString(), g2 = NewGuidString();
    EXPECT_TRUE(std::regex_match(g1, guid)) << g1;
    EXPECT_NE(g1, g2);

    EXPECT_EQ(Format("%s=%d %%", "a%b", 5), "a%b=5 %");
    // A 2000-byte result shows the output is not cut to a small fixed buffer.
    EXPECT_EQ(Format("%s", std::string(2000, 'z').c_str()).size(), 2000u);
}

TEST(ReportLine, LevelByFirstCharacterAndTextFromTheThird)
{
    struct {
        const char* line;
        int level;
        const char* text;
    } cases[] = {
        {"0 [2026-12-13 10:00:00] : Job Begin", 0, "[2026-12-13 10:00:00] : Job Begin"},
        {"1 [2026-12-13 10:00:00] : notice", 1, "[2026-12-13 10:00:00] : notice"},
        {"2 [2026-12-13 10:00:00] : Failed", 2, "[2026-12-13 10:00:00] : Failed"},
        {"3 other", -1, "other"},
        {"x", -1, ""},
        {"2 ", 2, ""},
        {"", -1, ""},
        // Two characters are dropped, not two bytes: a multi-byte one stays whole.
        {"\xc3\xa9 caf\xc3\xa9", -1, "caf\xc3\xa9"},
        {"0\xe2\x82\xacrest", 0, "rest"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReportLineLevel(c.line), c.level) << c.line;
        EXPECT_EQ(ReportLineText(c.line), c.text) << c.line;
    }
}

TEST(GetChildNodeText, MatchesTheExactNameOnly)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<r><!--c--><Name>one</Name><name>two</name><name>three</name></r>"));
    pugi::xml_node r = doc.child("r");
    EXPECT_EQ(GetChildNodeText(r, "name", "def"), "two");
    EXPECT_EQ(GetChildNodeText(r, "Name", "def"), "one");
    EXPECT_EQ(GetChildNodeText(r, "NAME", "def"), "def");
}

TEST(GetFileSize64, MeasuresFilesBeyondFourGiB)
{
    TempDir dir;
    std::string path = dir.File("big");
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    const off_t size = (off_t{5} << 30) + 17;  // sparse, takes no room
    ASSERT_EQ(ftruncate(fd, size), 0);
    EXPECT_EQ(GetFileSize64(path), static_cast<uint64_t>(size));  // while held open for writing
    close(fd);
    // A missing path and a directory both give 0.
    EXPECT_EQ(GetFileSize64(dir.File("missing")), 0u);
    EXPECT_EQ(GetFileSize64(dir.Path()), 0u);
}

TEST(GetLastErrorText, ReportsErrno)
{
    // errno is set directly, so the code and text can only come from it.
    errno = ENOENT;
    uint32_t code = 0;
    std::string text = GetLastErrorText(code);
    EXPECT_EQ(code, static_cast<uint32_t>(ENOENT));
    EXPECT_FALSE(text.empty());
}
