/*
 * Checks the insert and update texts TSqlMaker builds for three database kinds: column quoting,
 * string escaping, date literals, replacing a repeated column and starting over with Clear.
 */
#include <gtest/gtest.h>

#include "sql_maker.h"

TEST(SqlMaker, BuildsInsertAndUpdateTexts)
{
    TSqlMaker m("tbljob", 0);
    m.AddString("jobname", "O'Brien");
    m.AddInteger("jobtype", -2);
    // Kind 0 writes this date between # signs and the name O'Brien as 'O''Brien'.
    m.AddDateTime("lastruntime", EncodeDateTime(2024, 3, 5, 14, 7, 9));
    EXPECT_EQ(m.GetSql(),
              "insert into tbljob ([jobname],[jobtype],[lastruntime]) values "
              "('O''Brien',-2,#2024-03-05 14:07:09#)");

    m.AddString("JobName", "x");  // same column, any case: value replaced, first spelling kept
    m.SetUpdateMode();
    EXPECT_EQ(m.GetSql(), "update tbljob  set [jobname]='x',[jobtype]=-2,[lastruntime]=#2024-03-05 14:07:09#");

    // Clear drops the columns and also returns to the insert form, so update mode has to be set
    // again.
    m.Clear();
    EXPECT_EQ(m.GetSql(), "insert into tbljob () values ()");
    m.SetUpdateMode();
    m.AddInteger("id", 5);
    m.AddString("jobname", "x");
    EXPECT_EQ(m.GetSql(), "update tbljob  set [id]=5,[jobname]='x'");
}

TEST(SqlMaker, OtherDatabaseKinds)
{
    // Kind 1 leaves names unbracketed; the string put on "at" replaces the date, type and all.
    TSqlMaker m("t", 1);
    m.AddDateTime("at", EncodeDateTime(2024, 3, 5, 14, 7, 9));
    m.AddString("at", "z");
    m.AddString("b", "y");
    EXPECT_EQ(m.GetSql(), "insert into t (at,b) values ('z','y')");
    // Kind 2 writes the date as a quoted string instead of between # signs.
    TSqlMaker d("t", 2);
    d.AddDateTime("at", EncodeDateTime(2024, 3, 5, 14, 7, 9));
    EXPECT_EQ(d.GetSql(), "insert into t (at) values ('2024-03-05 14:07:09')");
}
