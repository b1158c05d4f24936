/*
 * Checks the text forms that hold dump settings and the dump command switches built from them.
 * Backup options are three numbers on one line, and extra options are lines each ended by CRLF. A
 * character set is stored by its table description and becomes a --default-character-set switch. A
 * name rule carries a leading custom flag. The name-rule tests also fix how values and dates
 * become a relative file path, and how PathInsideFolder keeps that path under the backup folder.
 */
#include <gtest/gtest.h>

#include "dump_options.h"
#include "helpers.h"

namespace {

// Characters that names and typed texts bring along.
const char* const kHostile = "o'k 100% <a&b> \"q\" $HOME";

TEST(BackupOptionsText, WrittenAndReadBack)
{
    struct Case {
        int mask, packet, net;
        const char* text;
    } cases[] = {
        {kDefaultOptionMask, 8, 4096, "17412 8 4096"},
        {0, 0, 0, "0 0 0"},
        {0x1FFFFF, 1024, 1048576, "2097151 1024 1048576"},
        {-1, -8, 2147483647, "-1 -8 2147483647"},
    };
    for (const Case& c : cases) {
        // FormatBackupOptions writes the mask, the packet size and the net buffer length separated
        // by single spaces; the default mask comes out as 17412, which is 0x4404.
        EXPECT_EQ(FormatBackupOptions(c.mask, c.packet, c.net), c.text);
        int mask = 7, packet = 7, net = 7;
        // The 7s must all be overwritten, so a full text sets every output, negative and extreme
        // values included.
        ParseBackupOptions(c.text, mask, packet, net);
        EXPECT_EQ(mask, c.mask) << c.text;
        EXPECT_EQ(packet, c.packet) << c.text;
        EXPECT_EQ(net, c.net) << c.text;
    }
}

TEST(BackupOptionsText, ShortOrDamagedTextsKeepTheDefaults)
{
    struct Case {
        const char* text;
        int mask, packet, net;
        int scanned;  // the editor shows a text only when all three numbers scan
    } cases[] = {
        {"", 0, 8, 200, 0},
        {"5", 5, 8, 200, 1},
        {"5 16", 5, 16, 200, 2},
        {"5 x 9", 5, 8, 200, 1},
        {kHostile, 0, 8, 200, 0},
        {"99999999999 1 2", 2147483647, 1, 2, 3},
    };
    for (const Case& c : cases) {
        int mask = 7, packet = 7, net = 7;
        // Fields that are missing or don't scan take 0, 8 and 200, not the caller's 7s, so the
        // outputs are reset before scanning. Scanning stops at the first bad field: "5 x 9" leaves
        // net at 200 although a 9 follows. The out-of-range mask in the last case becomes
        // 2147483647 and the other two fields still scan.
        EXPECT_EQ(ParseBackupOptions(c.text, mask, packet, net), c.scanned) << c.text;
        EXPECT_EQ(mask, c.mask) << c.text;
        EXPECT_EQ(packet, c.packet) << c.text;
        EXPECT_EQ(net, c.net) << c.text;
    }
}

TEST(ExtraOptionsText, WrittenAndReadBack)
{
    struct Case {
        std::vector<std::string> lines;
        const char* text;
        const char* readBack;
    } cases[] = {
        {{}, "", ""},
        {{"--single-transaction"}, "--single-transaction\r\n", " --single-transaction"},
        {{"--where=\"name='a b' and x<1 & y%2\"", "--result-file=$HOME/x"},
         "--where=\"name='a b' and x<1 & y%2\"\r\n--result-file=$HOME/x\r\n",
         " --where=\"name='a b' and x<1 & y%2\" --result-file=$HOME/x"},
        // Blanks around a line are not kept; an empty line between others leaves a blank.
        {{"  --a  ", "", "--b --c"}, "  --a  \r\n\r\n--b --c\r\n", " --a  --b --c"},
    };
    for (const Case& c : cases) {
        const std::string text = FormatExtraOptions(c.lines);
        EXPECT_EQ(text, c.text);
        // Reading back puts one blank before each trimmed line, so in the last case " --a", " "
        // and " --b --c" join to " --a  --b --c".
        EXPECT_EQ(BuildExtraOptions(text), c.readBack) << c.text;
    }
}

TEST(CharsetText, EveryTableNameWrittenAndReadBack)
{
    const std::vector<std::string> descriptions = mysql_charset_descriptions();
    // The table holds 36 descriptions. Each one maps to a name and back again, and the switch puts
    // the name in double quotes.
    ASSERT_EQ(descriptions.size(), 36u);
    EXPECT_EQ(descriptions.front(), "Big5 Traditional Chinese");
    EXPECT_EQ(descriptions.back(), "UJIS for Windows Japanese");
    for (const std::string& description : descriptions) {
        const std::string name = get_mysql_charset(description);
        ASSERT_NE(name, "") << description;
        EXPECT_EQ(build_defcharset(name), description);
        // The editors' combo items carry trailing blanks.
        EXPECT_EQ(charset_switch(build_defcharset(name) + "   "), " --default-character-set=\"" + name + "\"");
    }
}

TEST(CharsetText, DefaultAndUnknownNames)
{
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"", "<Default>"},
        {"UTF8", ""},  // names are compared as the table has them
        {"klingon", ""},
        {"utf8\" --init-command='x'", ""},
    };
    for (const Case& c : cases) {
        // Unknown names, names in another case and names that carry extra switch text all give no
        // description, so charset_switch adds nothing for them. kHostile's quotes, percent sign,
        // brackets and shell-style text match no description either.
        EXPECT_EQ(build_defcharset(c.name), c.text) << c.name;
        EXPECT_EQ(charset_switch(build_defcharset(c.name)), "") << c.name;
    }
    EXPECT_EQ(get_mysql_charset(kHostile), "");
}

// What the editors' charset combo offers is what the agent reads, choice by choice.
TEST(CharsetText, EditorChoicesReadBackAsTheirOwnSwitch)
{
    const std::vector<std::string> choices = defcharset_choices();
    const std::vector<std::string> descriptions = mysql_charset_descriptions();
    // The choices are "<Default>" followed by the 36 descriptions, so choice i matches description
    // i - 1. They are padded with different numbers of trailing blanks: 14 after "UTF-8 Unicode",
    // one after the last entry.
    ASSERT_EQ(choices.size(), descriptions.size() + 1);
    EXPECT_EQ(choices[0], "<Default>");
    EXPECT_EQ(charset_switch(choices[0]), "");
    EXPECT_EQ(choices[22], "UTF-8 Unicode" + std::string(14, ' '));
    EXPECT_EQ(choices.back(), "UJIS for Windows Japanese ");
    for (size_t i = 1; i < choices.size(); ++i) {
        EXPECT_EQ(TrimText(choices[i]), descriptions[i - 1]);
        EXPECT_EQ(charset_switch(choices[i]), " --default-character-set=\"" + get_mysql_charset(descriptions[i - 1]) + "\"");
        EXPECT_EQ(defcharset_choice_index(choices[i]), static_cast<int>(i));
    }
    // Everything the agent reads as no switch is the default choice.
    for (const char* text : {"", "<Default>", "<DEFAULT>", "utf-8 unicode", "utf8mb4", "klingon"})
        EXPECT_EQ(defcharset_choice_index(text), 0) << text;
    // The match is exact after trimming. "<DEFAULT>", lower-case text, bare names and unknown
    // words all give index 0, while leading blanks are trimmed, so "  UTF-8 Unicode" still finds
    // 22.
    EXPECT_EQ(defcharset_choice_index("  UTF-8 Unicode"), 22);
}

TEST(ContentTypeText, SwitchPerType)
{
    // Structure and data together add no switch. The values 0, 1 and 2 match these three types, as
    // content_switch(0..2) shows further down.
    EXPECT_EQ(content_switch(ctStructureOnly), " --no-data");
    EXPECT_EQ(content_switch(ctDataOnly), " --no-create-info");
    EXPECT_EQ(content_switch(ctStructureAndData), "");
}

TEST(NameRuleText, WrittenAndReadBack)
{
    struct Case {
        bool custom;
        std::string rule;
        const char* text;
        const char* readBack;
    } cases[] = {
        {false, "ignored", "0[server]_[database]_[table]_[datetime]", "[server]_[database]_[table]_[datetime]"},
        {true, "[date]\\[server]_[database]", "1[date]\\[server]_[database]", "[date]\\[server]_[database]"},
        {true, "", "1", ""},
        {true, " padded ", "1 padded ", " padded "},
        {true, kHostile, "1o'k 100% <a&b> \"q\" $HOME", kHostile},
    };
    for (const Case& c : cases) {
        // The stored text is a flag character, '1' for custom or '0' otherwise, followed by the
        // rule. With the flag off, the given rule is dropped and the default rule is written.
        const std::string text = write_name_rule(c.custom, c.rule);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(name_rule_is_custom(text), c.custom) << text;
        EXPECT_EQ(read_name_rule(text), c.readBack) << text;
    }
    // Texts the writer does not make: the first character is dropped whatever it is.
    EXPECT_EQ(read_name_rule("0anything"), "anything");
    EXPECT_FALSE(name_rule_is_custom("0anything"));
    // A first character of '2' counts as custom, while '0' and the empty text do not.
    EXPECT_TRUE(name_rule_is_custom("2rule"));
    EXPECT_EQ(read_name_rule(""), "");
    EXPECT_FALSE(name_rule_is_custom(""));
}

TEST(NameRule, ValuesWithAnyCharacterAreInsertedAsTheyStand)
{
    TDateTime t = EncodeDateTime(2024, 5, 1);
    // In the file part each value is wrapped in brackets and inserted as it stands, kHostile's
    // quotes, percent sign and shell text included, and ".dat" is added for output that isn't XML.
    EXPECT_EQ(build_name_rule(read_name_rule(write_name_rule(true, "[server]_[database]_[table]")), kHostile,
                              "d b", "t'1", t, false),
              "[o'k 100% <a&b> \"q\" $HOME]_[d b]_[t'1].dat");
    // The final true selects ".xml" in place of ".dat".
    EXPECT_EQ(expand_sync_name_rule("[database]", "s", kHostile, "", t, true), "[o'k 100% <a&b> \"q\" $HOME].xml");
}

TEST(DumpOptions, SwitchesInTheirFixedOrder)
{
    // A run over a whole database reads its unlocked tables from one snapshot; a run over
    // one table, or over locked tables, needs none.
    constexpr TDumpScope db = TDumpScope::Database, table = TDumpScope::Table;
    struct Case {
        int mask, packet, net;
        TDumpScope scope;
        const char* expected;
    } cases[] = {
        {0, 8, 200, db, " --no-create-db --skip-lock-tables --single-transaction"},
        {0, 8, 200, table, " --no-create-db --skip-lock-tables"},
        {0x4404, 8, 4096, db,
         " --no-create-db --skip-lock-tables --single-transaction --routines --add-drop-table --quote-names"},
        {0x4404, 8, 4096, table, " --no-create-db --skip-lock-tables --routines --add-drop-table --quote-names"},
        {(1 << 11) | (1 << 18), 16, 200, db,
         " --no-create-db --flush-logs --skip-lock-tables --single-transaction --max_allowed_packet=16M"},
        {1 << 19, 8, 4096, table, " --no-create-db --skip-lock-tables --net_buffer_length=4096"},
        {(1 << 12) | (1 << 11) | (1 << 20) | 1, 8, 200, db,
         " --no-create-db --flush-logs --lock-tables --add-drop-database --add-drop-trigger"},
        {0x1FFFFF, 8, 4096, db,
         " --no-create-db --flush-logs --lock-tables --flush-privileges --routines --compress --compact --quick"
         " --max_allowed_packet=8M --net_buffer_length=4096 --add-drop-database --allow-keywords"
         " --add-drop-table --delayed-insert --create-options --disable-keys --extended-insert --hex-blob"
         " --insert-ignore --order-by-primary --quote-names --add-drop-trigger"},
        {0x1FFFFF & ~(1 << 12), 8, 4096, table,
         " --no-create-db --flush-logs --skip-lock-tables --flush-privileges --routines --compress --compact --quick"
         " --max_allowed_packet=8M --net_buffer_length=4096 --add-drop-database --allow-keywords"
         " --add-drop-table --delayed-insert --create-options --disable-keys --extended-insert --hex-blob"
         " --insert-ignore --order-by-primary --quote-names --add-drop-trigger"},
    };
    // Every run starts with --no-create-db and then --skip-lock-tables, or --lock-tables when bit
    // 12 is set. --single-transaction follows only for a database run without bit 12. Bit 11 adds
    // --flush-logs, bit 18 the packet size in megabytes (16 gives 16M) and bit 19 the net buffer
    // length.
    for (const Case& c : cases)
        EXPECT_EQ(build_dump_options(c.mask, c.packet, c.net, c.scope), c.expected)
            << c.mask << (c.scope == db ? " database" : " table");
}

TEST(DumpOptions, CharacterSetsAndContent)
{
    // 4-byte characters (emoji) survive only in utf8mb4.
    EXPECT_EQ(get_mysql_charset("UTF-8 Unicode   "), "utf8mb4");
    EXPECT_EQ(get_mysql_charset("Big5 Traditional Chinese"), "big5");
    EXPECT_EQ(get_mysql_charset("UJIS for Windows Japanese"), "eucjpms");
    EXPECT_EQ(get_mysql_charset("utf-8 unicode"), "");
    EXPECT_EQ(charset_switch("UTF-8 Unicode     "), " --default-character-set=\"utf8mb4\"");
    EXPECT_EQ(charset_switch("<DEFAULT>"), "");
    EXPECT_EQ(charset_switch("<Default>"), "");
    EXPECT_EQ(charset_switch(""), "");
    EXPECT_EQ(charset_switch("utf-8 unicode"), "");
    EXPECT_EQ(content_switch(0), " --no-data");
    EXPECT_EQ(content_switch(1), " --no-create-info");
    EXPECT_EQ(content_switch(2), "");
}

TEST(NameRule, ExpandsFolderAndFileParts)
{
    TDateTime t = EncodeDateTime(2024, 5, 1, 10, 0, 0);
    struct Case {
        const char* rule;
        const char* table;
        bool xml;
        const char* expected;
    } cases[] = {
        {"[server]_[database]_[table]_[datetime]", "Orders", false, "[Srv1]_[Shop]_[Orders]_[2024-05-01-10-00-00].dat"},
        {"[server]_[database]_[datetime]", "", false, "[Srv1]_[Shop]_[2024-05-01-10-00-00].dat"},
        {"[date]\\[server]_[database]", "", false, "2024-05-01/[Srv1]_[Shop].dat"},
        {"[date]/[server]_[database]", "", true, "2024-05-01/[Srv1]_[Shop].xml"},
        {"Nightly_[server]", "", false, "nightly_[Srv1].dat"},
        {"[SERVER]\\[Database]\\x_[table]", "T", false, "Srv1/Shop/x_[T].dat"},
        {"dump.sql", "", false, "dump.sql.dat"},
        {"", "", false, ".dat"},
        {"a_[table]_b", "", false, "a__b.dat"},
    };
    // Keywords match regardless of case, and literal text comes out in lower case ("Nightly"
    // becomes "nightly"). A backslash or slash starts a new folder. Folder parts get bare values
    // while the file part keeps the brackets, and an empty value loses its brackets. [date] gives
    // the day, [datetime] a dashed time stamp, and ".dat" is always added.
    for (const Case& c : cases)
        EXPECT_EQ(build_name_rule(c.rule, "Srv1", "Shop", c.table, t, c.xml), c.expected) << c.rule;

    // The synchronisation form leaves [date] as it stands.
    EXPECT_EQ(expand_sync_name_rule("[date]\\[server]", "Srv1", "Shop", "", t, false), "[date]/[Srv1].dat");
    EXPECT_EQ(expand_sync_name_rule("[server]_[database]_[table]_[datetime]", "Srv1", "Shop", "T", t, true),
              "[Srv1]_[Shop]_[T]_[2024-05-01-10-00-00].xml");
}

TEST(NameRule, ValuesCannotNameOtherFolders)
{
    TDateTime t = EncodeDateTime(2024, 5, 1);
    // A slash in a value stays inside the one name; a value that holds a keyword is not
    // expanded again.
    EXPECT_EQ(build_name_rule("[server]\\[database]", "a/b", "../../etc", "", t, false), "a_b/[.._.._etc].dat");
    EXPECT_EQ(build_name_rule("[database]_[table]", "s", "[table]", "x", t, false), "[[table]]_[x].dat");
    // Zero bytes are replaced as well; building the std::string with length 5 keeps the embedded
    // zero that a plain literal would cut off.
    EXPECT_EQ(SafeFileNameValue(std::string("a\0b/c", 5)), "a_b_c");

    // The folder may be given with or without a trailing slash. Paths that step out with "..", a
    // sibling such as "/b2" and the folder itself are not counted as inside.
    EXPECT_TRUE(PathInsideFolder("/b/[x].sql", "/b/"));
    EXPECT_TRUE(PathInsideFolder("/b/2024/[x].sql", "/b"));
    EXPECT_FALSE(PathInsideFolder("/b/../c/x.sql", "/b/"));
    EXPECT_FALSE(PathInsideFolder("/b/../b2/x.sql", "/b/"));
    EXPECT_FALSE(PathInsideFolder("/b/", "/b/"));
    // Whatever a server value of ".." becomes as a folder part, the joined path must not count as
    // inside the folder.
    EXPECT_FALSE(PathInsideFolder("/b/" + build_name_rule("[server]\\x", "..", "", "", t, false), "/b/"));
}

TEST(NameRule, ChangeFileExtReplacesTheLastExtension)
{
    // Only the part after the last dot of the final path part is replaced. "dump.sql.dat" keeps
    // ".sql", and a dot in a folder name such as "/b.d" is no extension, so the new one is added
    // to the end.
    EXPECT_EQ(ChangeFileExt("/b/a.dat", ".bak"), "/b/a.bak");
    EXPECT_EQ(ChangeFileExt("/b/a.xml", ".xml.gz"), "/b/a.xml.gz");
    EXPECT_EQ(ChangeFileExt("/b/dump.sql.dat", ".sql.gz"), "/b/dump.sql.sql.gz");
    EXPECT_EQ(ChangeFileExt("/b.d/a", ".sql"), "/b.d/a.sql");
}

}  // namespace
