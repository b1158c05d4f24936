#include <gtest/gtest.h>

#include <memory>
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
    "\n"
    "CREATE TABLE `t` (a int, s text);\n"
    "INSERT INTO `t` VALUES (1,'x;\\nUSE `y`;'),(2,'it''s; create database `zz` character set big5;');\n";

// A MariaDB 10.11 target whose session starts without special sql_mode flags.
TScriptSessionStart Session(const std::string& sqlMode = "", TScriptCharset client = TScriptCharset::Plain)
{
    TScriptSessionStart s;
    s.mariadb = true;
    s.version = 101119;
    s.sqlModeKnown = true;
    s.sqlMode = sqlMode;
    s.globalSqlMode = sqlMode;
    s.client = client;
    return s;
}

std::unique_ptr<TScriptDatabaseStatements> ScanAll(const std::string& script, size_t piece = 0,
                                  const TScriptSessionStart& start = Session())
{
    auto scan = std::make_unique<TScriptDatabaseStatements>(start);
    if (piece == 0)
        piece = script.size() + 1;
    for (size_t i = 0; i < script.size(); i += piece)
        scan->Scan(script.data() + i, std::min(piece, script.size() - i));
    scan->Finish();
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

// "use:a create:b ...", or "refused at N" for a refused script.
std::string Describe(const TScriptDatabaseStatements& scan)
{
    if (scan.Refused())
        return "refused at " + std::to_string(scan.Refusal().offset);
    static const char* const kKinds[] = {"use", "create", "drop", "alter"};
    std::string text;
    for (const auto& st : scan.Statements())
        text += std::string(text.empty() ? "" : " ") + kKinds[static_cast<int>(st.kind)] + ":" + st.name;
    return text;
}

struct ReadingCase {
    const char* name;
    std::string script;
    std::string expected;  // Describe()
    TScriptSessionStart start = Session();
};

void ExpectReadings(const std::vector<ReadingCase>& cases)
{
    for (const ReadingCase& c : cases)
        for (size_t piece : {size_t(0), size_t(1), size_t(5)})
            EXPECT_EQ(Describe(*ScanAll(c.script, piece, c.start)), c.expected) << c.name << ", pieces of " << piece;
}

}  // namespace

// What counts as a statement that names a database, as the mysql program reads a script:
// strings, quoted names, comments and DELIMITER followed; "/*!...*/" is code when the
// server runs it.
TEST(ScriptDatabaseStatements, FindsStatementsTheServerWouldRun)
{
    ExpectReadings({
        {"--databases dump", kDatabasesDump, "drop:other create:other use:other"},
        {"rows, comments and strings",
         "INSERT INTO t VALUES ('a\ncreate database `zz` character set big5;\n');\n"
         "-- USE a;\n# USE b;\n/* USE c; */\nSELECT \"USE d;\", `USE e;`;\n",
         ""},
        {"a line comment needs a blank after --", "SELECT 1--1;\nUSE `x`;", "use:x"},
        {"statements run from /*!...*/ and /*M!...*/", "/*!50000 USE w*/;\n/*M!100100 DROP SCHEMA IF EXISTS v */;",
         "use:w drop:v"},
        {"comments the server skips", "/*!99999 USE w */;\n/*!50700 USE v */;\n/*!110000 USE u */;\n/* USE t */;", ""},
        {"quoted names", "USE `a b`;\ncreate or replace database `c``d`;", "use:a b create:c`d"},
        {"double quotes quote names under ANSI_QUOTES", "SET sql_mode='ANSI_QUOTES';\ncreate database \"c\";",
         "create:c"},
        {"two databases", "USE a;\nINSERT INTO t VALUES (1);\nUSE `b`;\nINSERT INTO t VALUES (2);", "use:a use:b"},
        {"alter with and without a name",
         "ALTER DATABASE `src` CHARACTER SET latin1 COLLATE latin1_swedish_ci ;\nALTER DATABASE CHARACTER SET utf8;",
         "alter:src alter:"},
        {"DELIMITER and a routine's body",
         "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT 'use `q`;'; END ;;\nDELIMITER ;\nUSE `a`;",
         "use:a"},
        {"other statements", "CREATE TABLE database_t (a int);\nDROP TABLE t;\nUSER_FUNC();\nuseful();", ""},
        {"the client's use command, at the end and before a statement", "use first\nSELECT 1;\nuse last",
         "use:first use:last"},
        {"a byte-order mark", "\xEF\xBB\xBFUSE other;\nCREATE DATABASE x CHARACTER SET latin1;", "use:other create:x"},
        {"mysqldump's first line, which puts the client in sandbox mode",
         "/*M!999999\\- enable the sandbox mode */ \n-- MariaDB dump 10.19\n/*!40101 SET NAMES utf8mb4 */;\nUSE `a`;",
         "use:a"},
        {"CRLF line ends", "DELIMITER ;;\r\nCREATE PROCEDURE p() BEGIN SELECT 1; END;;\r\nDELIMITER ;\r\nuse o\r\n", "use:o"},
    });
}

// Each state the client and the server read in: the sql_mode the script sets, the
// client's character set, every form of DELIMITER. A row's text never counts.
TEST(ScriptDatabaseStatements, FollowsTheStatesTheScriptReadsIn)
{
    const std::string sjisSo = "'\x83\x5c'";  // a character whose second byte is "\"
    const std::string big5Gong = "'\xa5\x5c'";
    ExpectReadings({
        {"NO_BACKSLASH_ESCAPES set by the script",
         "SET sql_mode='NO_BACKSLASH_ESCAPES';\nINSERT INTO t VALUES ('C:\\temp\\');\nINSERT INTO t VALUES ('x;USE other;');\n",
         ""},
        {"and set back through a saved variable, as mysqldump does around routines",
         "/*!50003 SET @saved_sql_mode = @@sql_mode */ ;\n/*!50003 SET sql_mode = 'NO_BACKSLASH_ESCAPES' */ ;\n"
         "INSERT INTO t VALUES ('C:\\');\n/*!50003 SET sql_mode = @saved_sql_mode */ ;\n"
         "INSERT INTO t VALUES ('it\\'s;USE other;');\n",
         ""},
        {"mysqldump's settings around a routine, then text whose last character is not ASCII before a \\",
         "/*!50003 SET @saved_cs_client      = @@character_set_client */ ;\n"
         "/*!50003 SET character_set_client  = utf8mb4 */ ;\n"
         "/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;\n"
         "/*!50003 SET sql_mode              = 'STRICT_TRANS_TABLES' */ ;\n"
         "DELIMITER ;;\n/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER tr BEFORE INSERT ON t "
         "FOR EACH ROW SET NEW.a = 1 */;;\nDELIMITER ;\n"
         "/*!50003 SET sql_mode              = @saved_sql_mode */ ;\n"
         "/*!50003 SET character_set_client  = @saved_cs_client */ ;\n"
         "INSERT INTO t VALUES ('caf\xc3\xa9\\n\xc4\x81\\'s;USE other;');\n",
         ""},
        {"a trigger's body that sets columns and its own variable, between a saved sql_mode and its return",
         "/*!50003 SET @saved_sql_mode = @@sql_mode */ ;\n/*!50003 SET sql_mode = 'NO_BACKSLASH_ESCAPES' */ ;\n"
         "DELIMITER ;;\nCREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN SET NEW.a = 1; SET @n = 2; END;;\n"
         "DELIMITER ;\n/*!50003 SET sql_mode = @saved_sql_mode */ ;\nINSERT INTO t VALUES ('it\\'s;USE other;');\n",
         ""},
        {"the target session's own sql_mode", "INSERT INTO t VALUES ('C:\\');\nINSERT INTO t VALUES ('x;USE other;');\n",
         "", Session("STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES")},
        {"ANSI_QUOTES: a backslash does not escape in a quoted name",
         "SET sql_mode='ANSI';\nCREATE TABLE \"t\\\" (a int);\nINSERT INTO t VALUES ('x;USE other;');\n", ""},
        {"sjis from the job's character set", "INSERT INTO t VALUES (" + sjisSo + ");\nINSERT INTO t VALUES ('x;USE other;');\n",
         "", Session("", TScriptCharset::Sjis)},
        {"big5 from the job's character set",
         "INSERT INTO t VALUES (" + big5Gong + ");\nINSERT INTO t VALUES ('x;USE other;');\n", "",
         Session("", TScriptCharset::Big5)},
        {"sjis from the client's \\C command",
         "\\C sjis\nINSERT INTO t VALUES (" + sjisSo + ");\nINSERT INTO t VALUES ('x;USE other;');\n", ""},
        {"DELIMITER // with a comment in the body",
         "DELIMITER //\nCREATE PROCEDURE p() BEGIN /* it's */ SELECT 1; END//\nDELIMITER ;\nUSE other;\n", "use:other"},
        {"DELIMITER in quotes", "DELIMITER ';;'\nCREATE PROCEDURE p() BEGIN SELECT 1; END;;\nDELIMITER ;\nUSE other;\n",
         "use:other"},
        {"a comment line before DELIMITER",
         "SELECT 1;\n/* note */\nDELIMITER ;;\nCREATE PROCEDURE p() BEGIN SELECT 1; END;;\nDELIMITER ;\nUSE other;\n",
         "use:other"},
        {"a CREATE DATABASE after the tables", "CREATE TABLE t (a int);\nCREATE DATABASE IF NOT EXISTS x CHARACTER SET big5;",
         "create:x"},
    });
}

// Where the client and the server could read the script apart, or where it holds what a
// restore must not run, the script is refused at the place it happens.
TEST(ScriptDatabaseStatements, RefusesWhatItCannotBeSureOf)
{
    const std::string sjisSo = "'\x83\x5c'";
    const std::string nul("INSERT INTO t VALUES (1);\n\0INSERT INTO t VALUES (2);\n", 52);
    ExpectReadings({
        {"a NUL byte", nul, "refused at 26"},
        {"a zero-filled tail", std::string("SELECT 1;\n") + std::string(100, '\0'), "refused at 10"},
        {"system", "SELECT 1;\nsystem touch /tmp/x\n", "refused at 10"},
        {"\\! in a line", "SELECT 1; \\! touch /tmp/x\n", "refused at 10"},
        {"source", "source /etc/passwd\n", "refused at 0"},
        {"\\.", "SELECT 1;\n\\. /etc/passwd\n", "refused at 10"},
        {"connect", "connect other host\n", "refused at 0"},
        {"\\r", "\\r other\n", "refused at 0"},
        {"\\u", "\\u other\n", "refused at 0"},
        {"tee", "tee /tmp/out\n", "refused at 0"},
        {"quit before the end", "SELECT 1;\nquit\nDROP TABLE t;\n", "refused at 10"},
        {"system as a statement", "system touch /tmp/x;\n", "refused at 0"},
        {"a command behind a byte some sets take for a blank", "\xA0system touch /tmp/x\n", "refused at 0"},
        {"SET NAMES sjis: the client keeps its own set",
         "SET NAMES sjis;\nINSERT INTO t VALUES (" + sjisSo + ");\nINSERT INTO t VALUES ('x;USE other;');\n",
         "refused at 45"},
        {"sql_mode set from what is not followed, then a string read apart with and without escapes",
         "SET sql_mode = (SELECT GROUP_CONCAT(m) FROM modes);\nINSERT INTO t VALUES ('a\\');\n",
         "refused at 76"},
        {"a skipped /*!...*/ that the client reads a string in", "/*!99999 ' */ USE other; -- '\nSELECT 1;\n",
         "refused at 14"},
        {"ends inside a string", "INSERT INTO t VALUES ('abc", "refused at 22"},
        {"ends inside a comment", "SELECT 1;\n/* abc", "refused at 10"},
        {"--x where a statement starts", "--x\nSELECT 1;\n", "refused at 0"},
        {"a database statement in a routine's body",
         "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN SELECT 1; END; USE other;;\n", "refused at 55"},
        {"the client's use with a name it reads its own way", "use `a``b`\n", "refused at 0"},
        {"USE with a name the client and the server read apart", "USE `a``b`;\n", "refused at 0"},
        {"a character set the reading does not know", "INSERT INTO t VALUES ('\x83\\');\n", "refused at 23",
         Session("", TScriptCharset::Unknown)},
    });
}

// What the server runs at once is seen wherever it stands: inside a compound statement
// outside any stored program, and in the text of a prepared statement. What a routine's,
// trigger's or event's body holds is stored, not run, and what follows the body in the
// same query runs at once.
TEST(ScriptDatabaseStatements, ReadsWhatRunsAtOnceAndWhatIsStored)
{
    auto refusedAt = [](const std::string& script, const std::string& what) {
        return "refused at " + std::to_string(script.find(what));
    };
    const std::string block = "DELIMITER //\nBEGIN NOT ATOMIC\n  SELECT 1;\n  DROP DATABASE IF EXISTS other2;\nEND//\n";
    const std::string topIf = "DELIMITER //\nIF (1 = 1) THEN CREATE DATABASE x; END IF//\n";
    const std::string loop = "DELIMITER //\nl: LOOP\n  IF 1 THEN LEAVE l; END IF;\n  ALTER DATABASE other CHARACTER SET latin1;\nEND LOOP l//\n";
    const std::string nested = "DELIMITER //\nBEGIN NOT ATOMIC\n  WHILE 0 DO\n    CASE 1 WHEN 2 THEN SELECT 3; ELSE BEGIN USE other; END; END CASE;\n  END WHILE;\nEND//\n";
    const std::string prepare = "PREPARE s FROM 'CREATE DATABASE x';\nEXECUTE s;\n";
    const std::string immediate = "SELECT 1;\nEXECUTE IMMEDIATE 'ALTER DATABASE other CHARACTER SET latin1';\n";
    const std::string variable = "SET @q = CONCAT('DROP DATABASE ', 'other2');\nPREPARE s FROM @q;\nEXECUTE s;\n";
    const std::string afterBody = "DELIMITER ;;\nCREATE PROCEDURE p() SELECT 1; CREATE DATABASE x;;\n";
    // "DROP DATABASE IF EXISTS other2" as the script may give it in other literal forms.
    const std::string hex = "PREPARE s FROM 0x44524F5020444154414241534520494620455849535453206F7468657232; EXECUTE s;\n";
    const std::string hexQuoted =
        "PREPARE s FROM X'44524f5020444154414241534520494620455849535453206f7468657232'; EXECUTE s;\n";
    const std::string introduced = "EXECUTE IMMEDIATE _latin1 0x44524F50204441544142415345206F7468657232;\n";
    const std::string bits = "PREPARE s FROM CONCAT(b'0100010001010010010011110101000000100000', 'DATABASE ', "
                             "_utf8mb4 0b11011110111010001101000011001010111001000110010); EXECUTE s;\n";
    const std::string hexVariable = "SET @q = 0x44524F50204441544142415345206F7468657232;\nPREPARE s FROM @q;\n";
    const std::string selectInto = "SELECT 'DROP DATABASE IF EXISTS other2' INTO @q;\nPREPARE s FROM @q; EXECUTE s;\n";
    const std::string selectIntoLate =
        "SELECT 1 AS a, CONCAT('DROP DATABASE ', 'other2') q FROM DUAL INTO @a, @q;\nEXECUTE IMMEDIATE @q;\n";
    const std::string selectImmediate =
        "SET @q = 'SELECT 1';\nEXECUTE IMMEDIATE 'SELECT ''DROP DATABASE other2'' INTO @q';\nPREPARE s FROM @q;\n";
    const std::string maySet =
        "DELIMITER //\nBEGIN NOT ATOMIC\n  SET @q = 'DROP DATABASE other2';\n  PREPARE s FROM @q; EXECUTE s;\nEND//\n";
    const std::string maySelect = "DELIMITER //\nBEGIN NOT ATOMIC IF 1 THEN SELECT 0x55534520 'x' INTO @q; END IF; END//\n"
                                  "DELIMITER ;\nSELECT 'x' INTO @z FROM t;\nPREPARE s FROM @q;\n";
    ExpectReadings({
        {"a database statement in BEGIN NOT ATOMIC", block, refusedAt(block, "DROP")},
        {"in an IF at the top", topIf, refusedAt(topIf, "CREATE")},
        {"in a labelled loop", loop, refusedAt(loop, "ALTER")},
        {"in nested compound statements", nested, refusedAt(nested, "USE")},
        {"PREPARE from a literal", prepare, refusedAt(prepare, "PREPARE")},
        {"EXECUTE IMMEDIATE", immediate, refusedAt(immediate, "EXECUTE")},
        {"PREPARE from a user variable whose value is known", variable, refusedAt(variable, "PREPARE")},
        {"a body without BEGIN, then a database statement in the same query", afterBody, refusedAt(afterBody, "CREATE DATABASE")},
        {"PREPARE from a hexadecimal literal", hex, refusedAt(hex, "PREPARE")},
        {"from X'...'", hexQuoted, refusedAt(hexQuoted, "PREPARE")},
        {"an introducer before it", introduced, refusedAt(introduced, "EXECUTE")},
        {"bit literals in CONCAT", bits, refusedAt(bits, "PREPARE")},
        {"a hexadecimal literal in a user variable", hexVariable, refusedAt(hexVariable, "PREPARE")},
        {"SELECT ... INTO a user variable", selectInto, refusedAt(selectInto, "PREPARE")},
        {"SELECT ... FROM DUAL INTO several", selectIntoLate, refusedAt(selectIntoLate, "EXECUTE")},
        {"SELECT ... INTO through EXECUTE IMMEDIATE", selectImmediate, refusedAt(selectImmediate, "PREPARE")},
        {"a user variable set in a compound statement", maySet, refusedAt(maySet, "PREPARE")},
        {"or selected into in a branch", maySelect, refusedAt(maySelect, "PREPARE")},
        {"a SELECT that reads a table stays unknown and runs as written",
         "SELECT 'DROP DATABASE other2' INTO @q FROM t;\nPREPARE s FROM @q;\nEXECUTE s;\nUSE other;\n", "use:other"},
        {"a literal with no database statement", "SELECT 0x53454C4543542031 INTO @q;\nPREPARE s FROM @q;\nUSE other;\n",
         "use:other"},
        {"bodies hold database statements, CALL, PREPARE and SET: stored, not run",
         "DELIMITER ;;\n"
         "CREATE PROCEDURE p() BEGIN DECLARE CONTINUE HANDLER FOR SQLSTATE '42000', NOT FOUND BEGIN END;\n"
         "  IF 1 THEN CREATE DATABASE a; ELSEIF 2 THEN CALL q(); ELSE PREPARE s FROM 'USE b'; EXECUTE s; END IF;\n"
         "  SET sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES'); SET NAMES sjis;\n"
         "  REPEAT SELECT CASE WHEN 1 THEN 2 ELSE IF(3, 4, 5) END; UNTIL 1 END REPEAT;\n"
         "  lbl: WHILE 0 DO USE c; END WHILE lbl;\nEND;;\n"
         "CREATE FUNCTION f(x INT) RETURNS VARCHAR(10) CHARSET utf8mb4 DETERMINISTIC RETURN IF(x, 'a', 'b');;\n"
         "CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO BEGIN EXECUTE IMMEDIATE 'DROP DATABASE d'; END;;\n"
         "/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER tr BEFORE INSERT ON t "
         "FOR EACH ROW FOLLOWS tr0 BEGIN CALL p(); END */;;\n"
         "DELIMITER ;\nINSERT INTO t VALUES ('C:\\\\data\\\\', 'It\\'s;');\nUSE other;\n",
         "use:other"},
        {"a procedure's prepared statement leaves the reading known",
         "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN PREPARE s FROM @q; EXECUTE s; END;;\nDELIMITER ;\n"
         "INSERT INTO t VALUES ('C:\\\\data');\nINSERT INTO t VALUES ('x;USE other;');\n",
         ""},
        {"a CALL of a procedure the script made forgets only what a routine can leave changed",
         "DELIMITER ;;\nCREATE PROCEDURE helper() BEGIN SET @done = 1; CALL inner_helper(); END;;\n"
         "CREATE PROCEDURE inner_helper() SET sql_mode = 'STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES';;\nDELIMITER ;\n"
         "SET sql_mode = 'NO_BACKSLASH_ESCAPES';\nCALL helper();\nINSERT INTO t VALUES ('C:\\');\nUSE other;\n",
         "use:other"},
        {"a SET after a body without BEGIN runs at once",
         "DELIMITER ;;\nCREATE PROCEDURE p() SELECT 1; SET sql_mode = 'NO_BACKSLASH_ESCAPES';;\nDELIMITER ;\n"
         "INSERT INTO t VALUES ('C:\\');\nUSE other;\n",
         "use:other"},
        {"a compound statement at the top without a database statement",
         "DELIMITER //\nBEGIN NOT ATOMIC DECLARE i INT DEFAULT 0; WHILE i < 2 DO INSERT INTO t VALUES (i); SET i = i + 1; "
         "END WHILE; END//\nDELIMITER ;\nUSE other;\n",
         "use:other"},
        {"sql_mode unknown: a string that ends alike both ways",
         "SET sql_mode = (SELECT GROUP_CONCAT(m) FROM modes);\nINSERT INTO t VALUES ('C:\\\\data\\\\');\nUSE other;\n",
         "use:other"},
    });
    // Where the two readings part: after sql_mode the reading cannot follow, and after a
    // procedure the script did not make (the client keeps the quoting flags that the
    // procedure's own sql_mode gave it, while the server sets the caller's back).
    for (const std::string apart :
         {"SET sql_mode = (SELECT GROUP_CONCAT(m) FROM modes);\nINSERT INTO t VALUES ('It\\'s');\n",
          "SET sql_mode = 'NO_BACKSLASH_ESCAPES';\nCALL elsewhere.helper();\nINSERT INTO t VALUES ('C:\\');\n",
          "DELIMITER ;;\nCREATE PROCEDURE p() SET sql_mode = '';;\nDELIMITER ;\nSET sql_mode = 'NO_BACKSLASH_ESCAPES';\n"
          "CALL p();\nINSERT INTO t VALUES ('C:\\');\n"})
        EXPECT_EQ(Describe(*ScanAll(apart)), refusedAt(apart, "\\'")) << apart;
}

// The defaults of a database made new come from the script's own CREATE DATABASE only when
// nothing but SET, USE and database statements stands before it; a row's text never counts.
// They are those the database the script then uses is left with: its last CREATE after a
// DROP, its first under IF NOT EXISTS, a collation alone as it is.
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
        {"CREATE TABLE t (a int);\nCREATE DATABASE `late` CHARACTER SET big5;", "", ""},
        {"CREATE DATABASE `x`;\nCREATE DATABASE `y` CHARACTER SET big5;", "big5", ""},
        {"CREATE DATABASE `x` CHARSET latin2;\nCREATE DATABASE `y` CHARACTER SET big5;\nUSE x;", "latin2", ""},
        {"CREATE DATABASE `x` CHARSET latin2;\nUSE y;\nCREATE TABLE t (a int);", "", ""},
        {"CREATE DATABASE IF NOT EXISTS tw CHARACTER SET latin2;\nDROP DATABASE tw;\n"
         "CREATE DATABASE tw CHARACTER SET cp1250 COLLATE cp1250_bin;\nUSE tw;\nCREATE TABLE t (id INT);",
         "cp1250", "cp1250_bin"},
        {"CREATE DATABASE IF NOT EXISTS tw CHARACTER SET latin2;\nCREATE DATABASE IF NOT EXISTS tw CHARSET cp1250;\n"
         "USE tw;", "latin2", ""},
        {"CREATE DATABASE tw CHARACTER SET latin2;\nDROP DATABASE tw;\nUSE tw;", "", ""},
        {"CREATE DATABASE tw CHARACTER SET latin2;\nUSE tw;\nINSERT INTO t VALUES (1);\nDROP DATABASE tw;\n"
         "CREATE DATABASE tw CHARSET cp1250;", "latin2", ""},
        {"CREATE OR REPLACE DATABASE tw CHARSET latin2;\nCREATE OR REPLACE DATABASE tw CHARSET cp1250;\nuse tw\n",
         "cp1250", ""},
        {"CREATE DATABASE est COLLATE latin7_estonian_cs;\nUSE est;", "", "latin7_estonian_cs"},
        {"CREATE DATABASE u8 DEFAULT COLLATE utf8mb4_unicode_ci;", "", "utf8mb4_unicode_ci"},
        {"create table t (a int) default charset=utf8mb4;", "", ""},
        {"SET SQL_MODE = \"NO_AUTO_VALUE_ON_ZERO\";\nSTART TRANSACTION;\nSET time_zone = \"+00:00\";\n"
         "/*!40101 SET NAMES utf8mb4 */;\nBEGIN;\nLOCK TABLES t WRITE;\nUNLOCK TABLES;\nCOMMIT;\n-- note\n"
         "CREATE DATABASE IF NOT EXISTS shop DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;\nUSE shop;",
         "utf8mb4", "utf8mb4_unicode_ci"},
        {"\xEF\xBB\xBF" "CREATE DATABASE x CHARACTER SET latin1 COLLATE latin1_swedish_ci;", "latin1", "latin1_swedish_ci"},
    };
    for (const Case& c : cases) {
        const auto scanned = ScanAll(c.script);
        const TScriptDatabaseStatements& scan = *scanned;
        EXPECT_FALSE(scan.Refused()) << c.script;
        EXPECT_EQ(scan.CreatedCharset().charset, c.charset) << c.script;
        EXPECT_EQ(scan.CreatedCharset().collation, c.collation) << c.script;
    }
}

// Turned to the target: USE of another database and CREATE and DROP DATABASE are left out
// with what the client sends with them, ALTER loses its name; the rows pass as they are,
// however the script is cut into chunks.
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
         "ALTER DATABASE  CHARACTER SET latin1 ;\nALTER DATABASE CHARACTER SET utf8;"},
        {"its own name", "USE `h9`;\nSELECT 1;", "h9", "USE `h9`;\nSELECT 1;"},
        {"nothing to turn", "INSERT INTO t VALUES ('USE x;');", "h9", "INSERT INTO t VALUES ('USE x;');"},
        {"the client's use command", "  use other\r\nSELECT 1;\n", "h9", "\r\nSELECT 1;\n"},
        {"blanks and comments the client would hold before a command",
         "SELECT 1;\n/* note */\n  \nDELIMITER ;;\nSELECT 2;;\n", "h9", "SELECT 1;\nDELIMITER ;;\nSELECT 2;;\n"},
        {"a statement left out with its comments and trailing blanks",
         "SELECT 1;\n/* note */\nCREATE DATABASE x;  -- made\nDELIMITER ;;\nSELECT 2;;\n", "h9",
         "SELECT 1;\n\nDELIMITER ;;\nSELECT 2;;\n"},
    };
    for (const Case& c : cases) {
        const auto scanned = ScanAll(c.script);
        const TScriptDatabaseStatements& scan = *scanned;
        ASSERT_FALSE(scan.Refused()) << c.name << ": " << scan.Refusal().reason;
        for (size_t piece : {size_t(1), size_t(4), size_t(64), c.script.size()})
            EXPECT_EQ(Rewritten(scan, c.script, c.target, piece), c.expected) << c.name << ", pieces of " << piece;
    }
    EXPECT_FALSE(TScriptTargetRewriter(*ScanAll("USE `h9`;"), "h9").Changes());
}
