#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_database_statements.h"

namespace {

// A script from "mysqldump --databases other": it drops, makes and selects its own
// database, and a row's text looks like statements too.
const char* const kDatabasesDump =
    "-- MariaDB dump 10.19\n"
    "/*!40101 SET NAMES utf8mb4 */;\n"
    "--\n"
    "-- Current Database: `other`\n"
    "--\n"
    "\n"
    "/*!40000 DROP DATABASE IF EXISTS `other`*/;\n"
    "\n"
    "CREATE DATABASE /*!32312 IF NOT EXISTS*/ `other` /*!40100 DEFAULT CHARACTER SET utf8mb4 COLLATE "
    "utf8mb4_unicode_ci */;\n"
    "\n"
    "USE `other`;\n"
    "CREATE TABLE `t` (a int, s text);\n"
    "INSERT INTO `t` VALUES (1,'x;\\nUSE `y`;'),(2,'it''s; create database `zz` character set big5;');\n";

const char* const kDatabasesDumpForH9 =
    "-- MariaDB dump 10.19\n"
    "/*!40101 SET NAMES utf8mb4 */;\n"
    "--\n"
    "-- Current Database: `other`\n"
    "--\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "USE `h9`;\n"
    "CREATE TABLE `t` (a int, s text);\n"
    "INSERT INTO `t` VALUES (1,'x;\\nUSE `y`;'),(2,'it''s; create database `zz` character set big5;');\n";

TScriptDatabaseStatements ScanAll(const std::string& script, size_t piece = 0)
{
    TScriptDatabaseStatements scan;
    if (piece == 0)
        piece = script.size() + 1;
    for (size_t i = 0; i < script.size(); i += piece)
        scan.Scan(script.data() + i, std::min(piece, script.size() - i));
    scan.Finish();
    return scan;
}

std::string Rewritten(const TScriptDatabaseStatements& scan, const std::string& script, const std::string& target,
                      size_t piece)
{
    TScriptTargetRewriter rewriter(scan, target);
    std::string all, out;
    for (size_t i = 0; i < script.size(); i += piece) {
        rewriter.Rewrite(script.data() + i, std::min(piece, script.size() - i), out);
        all += out;
    }
    return all;
}

std::string Describe(const TScriptDatabaseStatements& scan)
{
    static const char* const kKinds[] = {"use", "create", "drop", "alter"};
    std::string text;
    for (const auto& st : scan.Statements())
        text += std::string(text.empty() ? "" : " ") + kKinds[static_cast<int>(st.kind)] + ":" + st.name;
    return text;
}

}  // namespace

// What counts as a statement that names a database, as the mysql program reads a script:
// strings, quoted names, comments and DELIMITER followed; "/*!...*/" is code.
TEST(ScriptDatabaseStatements, FindsStatementsTheServerWouldRun)
{
    struct Case {
        const char* name;
        std::string script;
        const char* statements;
        std::vector<std::string> databases;
    } cases[] = {
        {"--databases dump", kDatabasesDump, "drop:other create:other use:other", {"other"}},
        {"rows, comments and strings", "INSERT INTO t VALUES ('a\ncreate database `zz` character set big5;\n');\n"
                                       "-- USE a;\n# USE b;\n/* USE c; */\nSELECT \"USE d;\", `USE e;`;\n",
         "", {}},
        {"a line comment needs a blank after --", "SELECT 1--1;\nUSE `x`;", "use:x", {"x"}},
        {"statements run from /*!...*/ and /*M!...*/", "/*!50000 USE w*/;\n/*M!100100 DROP SCHEMA IF EXISTS v */;",
         "use:w drop:v", {"w", "v"}},
        {"quoted names", "USE `a``b`;\ncreate or replace database \"c\";", "use:a`b create:c", {"a`b", "c"}},
        {"two databases", "USE a;\nINSERT INTO t VALUES (1);\nUSE `b`;\nINSERT INTO t VALUES (2);", "use:a use:b",
         {"a", "b"}},
        {"alter with and without a name",
         "ALTER DATABASE `src` CHARACTER SET latin1 COLLATE latin1_swedish_ci ;\nALTER DATABASE CHARACTER SET utf8;",
         "alter:src alter:", {"src"}},
        {"DELIMITER and a routine's body",
         "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT 'use `q`;'; END ;;\nDELIMITER ;\nUSE `a`;",
         "use:a", {"a"}},
        {"other statements", "CREATE TABLE database_t (a int);\nDROP TABLE t;\nUSER_FUNC();\nuseful();", "", {}},
        {"a last statement without a delimiter", "SELECT 1;\nuse last", "use:last", {"last"}},
    };
    for (const Case& c : cases) {
        for (size_t piece : {size_t(0), size_t(1), size_t(5)}) {
            const TScriptDatabaseStatements scan = ScanAll(c.script, piece);
            EXPECT_EQ(Describe(scan), c.statements) << c.name << ", pieces of " << piece;
            EXPECT_EQ(scan.Databases(), c.databases) << c.name << ", pieces of " << piece;
        }
    }
}

// The defaults of a database made new come from the script's own CREATE DATABASE only when
// it stands before the first row; a row's text never counts.
TEST(ScriptDatabaseStatements, CreatedCharsetIsTheStatementsBeforeTheData)
{
    struct Case {
        const char* script;
        const char* charset;
        const char* collation;
    } cases[] = {
        {kDatabasesDump, "utf8mb4", "utf8mb4_unicode_ci"},
        {"CREATE DATABASE `a``CHARACTER SET x;` /*!40100 DEFAULT CHARACTER SET latin1 */;", "latin1", ""},
        {"create database x default charset = 'BIG5' collate=big5_bin;", "big5", "big5_bin"},
        {"INSERT INTO t VALUES ('create database `zz` character set big5 collate big5_bin;');\n"
         "INSERT INTO t VALUES ('\ncreate database `zz` character set big5 collate big5_bin;\n');",
         "", ""},
        {"INSERT INTO t VALUES (1);\nCREATE DATABASE `late` CHARACTER SET big5;", "", ""},
        {"CREATE DATABASE `x`;\nCREATE DATABASE `y` CHARACTER SET big5;", "", ""},
        {"create table t (a int) default charset=utf8mb4;", "", ""},
    };
    for (const Case& c : cases) {
        const TScriptDatabaseStatements scan = ScanAll(c.script);
        EXPECT_EQ(scan.CreatedCharset().charset, c.charset) << c.script;
        EXPECT_EQ(scan.CreatedCharset().collation, c.collation) << c.script;
    }
}

// Turned to the target: USE and ALTER name it, CREATE and DROP DATABASE are left out; the
// rows pass as they are, however the script is cut into chunks.
TEST(ScriptTargetRewriter, TurnsTheScriptToItsTarget)
{
    struct Case {
        const char* name;
        std::string script;
        std::string target;
        std::string expected;
    } cases[] = {
        {"--databases dump", kDatabasesDump, "h9", kDatabasesDumpForH9},
        {"alter", "ALTER DATABASE `src` CHARACTER SET latin1 ;\nALTER DATABASE CHARACTER SET utf8;", "a`b",
         "ALTER DATABASE `a``b` CHARACTER SET latin1 ;\nALTER DATABASE CHARACTER SET utf8;"},
        {"its own name", "USE `h9`;\nSELECT 1;", "h9", "USE `h9`;\nSELECT 1;"},
        {"nothing to turn", "INSERT INTO t VALUES ('USE x;');", "h9", "INSERT INTO t VALUES ('USE x;');"},
    };
    for (const Case& c : cases) {
        const TScriptDatabaseStatements scan = ScanAll(c.script);
        for (size_t piece : {size_t(1), size_t(4), size_t(64), c.script.size()})
            EXPECT_EQ(Rewritten(scan, c.script, c.target, piece), c.expected) << c.name << ", pieces of " << piece;
    }
    EXPECT_FALSE(TScriptTargetRewriter(ScanAll("USE `h9`;"), "h9").Changes());
}
