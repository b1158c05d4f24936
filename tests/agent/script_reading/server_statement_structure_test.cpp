/*
 * Checks how the statement structure sorts each statement of a query: run now, maybe run (inside a
 * compound statement at the top), or stored to run later (inside a routine body). Read sets up a
 * MariaDB session, makes the structure the lexer's sink and hands the lexer back to it with
 * SetLexer, feeds the whole query at offset 0, then ends the lexer before the structure. The
 * Recorder sink writes each statement it is given as text, so one string comparison checks both
 * the order and the sorting of every statement.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_statement_lexer.h"
#include "server_statement_structure.h"

namespace {

// Each statement as "run:first word", with "(kind)" for what makes a routine and "*" for a
// compound statement at the top.
class Recorder : public IStatementSink {
public:
    // Statements joined by single spaces, in the order the structure reports them.
    std::string text;
    void Statement(const TReadStatement& st) override
    {
        // Indexed by the cast value of st.run, so this order has to follow the values of
        // TStatementRun; every expected string below relies on it.
        static const char* const kRuns[] = {"now", "maybe", "later"};
        // Index 0 is empty, so a statement that makes no routine adds nothing after its word; the
        // others follow the routine kinds in their order.
        static const char* const kKinds[] = {"", "(procedure)", "(function)", "(trigger)", "(event)"};
        // The first token is taken as the word, so each reported statement needs at least one
        // token; a labelled block reads as its label, e.g. "lbl: LOOP ..." gives "now:lbl".
        text += std::string(text.empty() ? "" : " ") + kRuns[static_cast<int>(st.run)] + ":" + st.tokens.front().text;
        // Kind and "*" are written only for statements that run now, so a stored body statement
        // reads just "later:SELECT".
        if (st.run == TStatementRun::Now) {
            text += kKinds[static_cast<int>(st.routine)];
            if (st.compound)
                text += "*";
        }
    }
};

std::string Read(const std::string& query)
{
    TScriptSessionStart start;
    // The session counts as MariaDB with a known SQL mode; every expectation below is read under
    // these settings.
    start.mariadb = true;
    start.version = 101119;
    start.sqlModeKnown = true;
    TScriptSessionState state(start);
    Recorder recorder;
    TServerStatementStructure structure(state, recorder);
    TServerStatementLexer lexer(state, structure);
    // Structure and lexer refer to each other: the lexer reports to the structure, and the
    // structure gets the lexer only once both exist.
    structure.SetLexer(&lexer);
    lexer.Feed(reinterpret_cast<const unsigned char*>(query.data()), query.size(), 0);
    // The lexer is ended first, then the structure; the Recorder's text is only complete after
    // both calls.
    lexer.EndQuery();
    structure.EndQuery();
    return recorder.text;
}

}  // namespace

// Bodies are stored and what follows them in the query runs; compound statements at the
// top run at once with whatever they hold; a CASE, IF or END inside an expression or a
// name is no block of its own.
TEST(ServerStatementStructure, ReadsWhatRunsNowWhatMayRunAndWhatIsStored)
{
    // Each case pairs a query with the Recorder text expected; "BEGIN;" followed by a semicolon is
    // a plain transaction start, not a block, and "BEGIN NOT ATOMIC" inside a quoted string opens
    // nothing.
    const struct {
        const char* query;
        const char* expected;
    } cases[] = {
        {"CREATE PROCEDURE p() BEGIN SELECT 1; IF x THEN DROP DATABASE a; END IF; END",
         "later:SELECT later:DROP now:CREATE(procedure)"},
        {"CREATE PROCEDURE p() SELECT 1; USE a", "later:SELECT now:CREATE(procedure) now:USE"},
        {"CREATE PROCEDURE p(x INT) COMMENT 'a' LANGUAGE SQL NOT DETERMINISTIC READS SQL DATA SQL SECURITY DEFINER "
         "lbl: BEGIN LEAVE lbl; END lbl; DROP DATABASE g",
         "later:LEAVE now:CREATE(procedure) now:DROP"},
        {"CREATE OR REPLACE DEFINER=`root`@`%` PROCEDURE IF NOT EXISTS db.p() MODIFIES SQL DATA "
         "WHILE 0 DO SELECT CASE 1 WHEN 1 THEN 'END' END; END WHILE; USE h",
         "later:SELECT now:CREATE(procedure) now:USE"},
        {"CREATE FUNCTION f(a INT) RETURNS DECIMAL(10,2) UNSIGNED DETERMINISTIC RETURN a; SELECT 1",
         "later:RETURN now:CREATE(function) now:SELECT"},
        {"CREATE FUNCTION f() RETURNS VARCHAR(20) CHARSET utf8mb4 COLLATE utf8mb4_bin lbl: BEGIN RETURN 'x'; END",
         "later:RETURN now:CREATE(function)"},
        {"CREATE AGGREGATE FUNCTION f RETURNS STRING SONAME 'x.so'", "now:CREATE"},
        {"CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW FOLLOWS db.o SET NEW.a = 1; USE b",
         "later:SET now:CREATE(trigger) now:USE"},
        {"CREATE EVENT e ON SCHEDULE EVERY 1 DAY COMMENT 'do' DO BEGIN CALL p(); END; USE c",
         "later:CALL now:CREATE(event) now:USE"},
        {"CREATE DEFINER=`root`@`%` SQL SECURITY INVOKER VIEW v AS SELECT 1 AS event", "now:CREATE"},
        {"BEGIN NOT ATOMIC DECLARE EXIT HANDLER FOR SQLSTATE VALUE '42000', NOT FOUND BEGIN DROP DATABASE d; END; "
         "SET x = CASE WHEN 1 THEN 2 ELSE 3 END; END; USE e",
         "maybe:DROP maybe:SET now:BEGIN* now:USE"},
        {"REPEAT SET @a = 1; UNTIL @a END REPEAT; USE f", "maybe:SET now:REPEAT* now:USE"},
        {"lbl: LOOP LEAVE lbl; END LOOP lbl", "maybe:LEAVE now:lbl*"},
        {"CASE WHEN 1 THEN SELECT IF(1, 2, 3); ELSE BEGIN END; END CASE", "maybe:SELECT now:CASE*"},
        {"IF (SELECT end FROM t) THEN ALTER DATABASE a COMMENT 'x'; ELSEIF 2 THEN USE b; END IF",
         "maybe:ALTER maybe:USE now:IF*"},
        {"BEGIN; INSERT INTO t VALUES (1, 'BEGIN NOT ATOMIC'); COMMIT", "now:BEGIN now:INSERT now:COMMIT"},
    };
    // On a mismatch the failing query is printed with the difference.
    for (const auto& c : cases)
        EXPECT_EQ(Read(c.query), c.expected) << c.query;
}
