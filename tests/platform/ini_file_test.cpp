/*
 * Checks that TIniFile finds sections and keys without regard to case. Missing keys and
 * non-numeric values fall back to the given default. Writes keep existing sections, add new ones
 * and replace values, as a second reader of the same file shows.
 */
#include <gtest/gtest.h>

#include "ini_file.h"
#include "test_support.h"

TEST(IniFile, ReadsWritesAndKeepsOtherSections)
{
    TempDir dir;
    std::string path = dir.File("Vandrel.ini");
    // CRLF line ends and a mixed-case section name are part of what must be parsed.
    WriteFileText(path, "[View]\r\nToolbar=1\r\n\r\n[report]\r\npure=0\r\nperiod=abc\r\n");
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("view", "TOOLBAR", 5), 1);
    EXPECT_FALSE(ini.ReadBool("report", "pure", true));
    EXPECT_EQ(ini.ReadInteger("report", "period", 60), 60);  // not a number
    EXPECT_EQ(ini.ReadInteger("report", "unit", 2), 2);      // missing
    ASSERT_TRUE(ini.WriteInteger("report", "unit", 3));
    ASSERT_TRUE(ini.WriteString("Skin", "name", "Office2007 Blue"));
    // The section and key are written in different case from the file, yet the value read back
    // later is the new one.
    ASSERT_TRUE(ini.WriteInteger("View", "toolbar", 0));

    TIniFile again(path);
    EXPECT_EQ(again.ReadInteger("report", "unit", 2), 3);
    EXPECT_EQ(again.ReadString("skin", "Name", ""), "Office2007 Blue");
    EXPECT_EQ(again.ReadInteger("view", "toolbar", 1), 0);
    EXPECT_FALSE(again.ReadBool("report", "pure", true));
}
