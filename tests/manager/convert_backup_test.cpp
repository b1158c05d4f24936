/*
 * Drives the backup conversion windows through their real widgets, with scripted message boxes and
 * file choosers answering in place of a user. The options dialog must reject a missing or absent
 * output folder, collect masked passwords into a growing list of fields, and remember the chosen
 * folder under "recently" in the data folder's ini. TConvertControl starts a TConvertBackupThread
 * and a TConvertMessageWindow, and each later Start replaces both. Closing a window, whether by
 * Close, by an answered Cancel or on SIGTERM, frees that window. The control then drops its thread
 * and window only when the closed window is its current one.
 */
#include <QAbstractButton>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "convert_backup.h"
#include "convert_message_window.h"
#include "convert_backup_thread.h"
#include "convert_control.h"
#include "termination_watch.h"
#include "data_folder.h"
#include "ini_file.h"
#include "manager_fixture.h"
#include "tab_chain.h"
#include "test_support.h"

namespace {

class ConvertWindows : public DataFolderTest {
protected:
    // The test application is set up before the data folder fixture.
    void SetUp() override
    {
        TestApp();
        DataFolderTest::SetUp();
    }
    // Records each message text in messages and each shown box as "kind: text" in shown, and hands
    // out the answers queued by the Answer calls in order.
    TScriptedDialogs boxes_;
};

std::string Ini(const std::string& key)
{
    return TIniFile(DataIniFile()).ReadString("recently", key, "<none>");
}

}  // namespace

TEST_F(ConvertWindows, TheOptionsDialogChecksTheFolderAndTakesMaskedPasswords)
{
    TempDir out;
    // Clearing the remembered folder makes the dialog open with an empty output field, so the
    // first OK complains.
    TIniFile(DataIniFile()).WriteString("recently", "convert_output", "");
    const std::vector<TConvertFile> files = {{"/b/one.bak", 0}, {"/b/two.sql", 1}};
    // The stale entry shows that a successful dialog replaces the list rather than appending to
    // it.
    QStringList passwords{"stale"};
    QString folder;
    bool asked = false;
    TNextModal act([&](QDialog* d) {
        auto* dialog = qobject_cast<TConvertBackupDialog*>(d);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), "Convert to .gz File");
        EXPECT_EQ(dialog->lb->text(), "The following backups will be converted to .gz files:");
        ASSERT_EQ(dialog->lstbackups->count(), 2);
        EXPECT_EQ(dialog->lstbackups->item(1)->text(), "/b/two.sql");
        EXPECT_TRUE(dialog->edtoutput->isReadOnly());

        // The sequence is OK with no folder, then a browse to a path that does not exist, then OK
        // again. Each attempt adds one message and the dialog stays open.
        dialog->OK->click();
        boxes_.AnswerPath(QString::fromStdString(out.File("missing")));
        dialog->Button3->click();
        dialog->OK->click();
        EXPECT_TRUE(dialog->isVisible());

        // The dialog starts with one password field, and typing into the last one adds another.
        ASSERT_EQ(dialog->PasswordFields().size(), 1);
        QTest::keyClicks(dialog->PasswordFields()[0], "first");
        ASSERT_EQ(dialog->PasswordFields().size(), 2);
        QTest::keyClicks(dialog->PasswordFields()[1], "sec ond");
        for (QLineEdit* field : dialog->PasswordFields())
            EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        // A browse to an existing folder lets OK close the dialog, so AskConvertOptions returns
        // true.
        boxes_.AnswerPath(QString::fromStdString(out.Path()));
        dialog->Button3->click();
        dialog->OK->click();
        asked = true;
    });
    EXPECT_TRUE(AskConvertOptions(files, passwords, folder, kConvertToGzip));
    EXPECT_TRUE(asked);
    EXPECT_EQ(boxes_.messages,
              QStringList({"Please select the output folder.", "The output folder does not exist."}));
    // The browse prompt is recorded in shown under the "folder: " kind.
    EXPECT_EQ(boxes_.shown.filter("folder: ").first(), "folder: Please select the output folder");
    EXPECT_EQ(passwords, QStringList({"first", "sec ond"}));
    EXPECT_EQ(folder.toStdString(), out.Path());
    EXPECT_EQ(Ini("convert_output"), out.Path());
    // The passwords are nowhere in the settings.
    EXPECT_EQ(ReadFileText(DataIniFile()).find("sec ond"), std::string::npos);

    // Cancel returns false, keeps the folder chosen, and the next dialog starts from it.
    TempDir other;
    // The raw-script mode changes the title, and the output field starts from the folder saved by
    // the previous dialog.
    TNextModal cancel([&](QDialog* d) {
        auto* dialog = qobject_cast<TConvertBackupDialog*>(d);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), "Convert to Plain SQL Script");
        EXPECT_EQ(dialog->edtoutput->text().toStdString(), out.Path());
        boxes_.AnswerPath(QString::fromStdString(other.Path()));
        dialog->Button3->click();
        // The folder picked by the browse is saved even though the dialog is then cancelled.
        dialog->Cancel->click();
    });
    EXPECT_FALSE(AskConvertOptions(files, passwords, folder, kConvertToRaw));
    EXPECT_EQ(Ini("convert_output"), other.Path());
    EXPECT_TRUE(boxes_.AllAnswered());
}

// Every control by keyboard, in reading order; a new password field joins the chain.
TEST_F(ConvertWindows, TheOptionsDialogIsReachedByKeyboard)
{
    TConvertBackupDialog dialog(kConvertToRaw, {{"/b/one.bak", 0}});
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // Typing adds the second password field, which must join the tab chain between the first field
    // and OK.
    QTest::keyClicks(dialog.PasswordFields()[0], "first");
    ASSERT_EQ(dialog.PasswordFields().size(), 2);
    EXPECT_EQ(TabChain(dialog.lstbackups),
              (QList<QWidget*>{dialog.lstbackups, dialog.edtoutput, dialog.Button3, dialog.PasswordFields()[0],
                               dialog.PasswordFields()[1], dialog.OK, dialog.Cancel}));
    // Every visible, tab-focusable control that is not a button must carry an accessible name.
    for (QWidget* w : dialog.findChildren<QWidget*>())
        if (w->focusPolicy() & Qt::TabFocus && w->isVisible() && qobject_cast<QAbstractButton*>(w) == nullptr)
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
    dialog.reject();
}

// A run through the thread and the window: the file bar counts the failed file too, the log
// is coloured by level, and Close after the end asks nothing.
TEST_F(ConvertWindows, TheWindowShowsTheRunAndClosesItsConversion)
{
    TempDir src, out;
    // a.sql holds 300000 bytes and gone.bak is never created, so the run has one success and one
    // failure.
    WriteFileText(src.File("a.sql"), std::string(300000, 'a'));
    QWidget page;
    auto* control = new TConvertControl(&page);
    control->Start({{src.File("a.sql"), 1}, {src.File("gone.bak"), 0}}, {}, QString::fromStdString(out.Path()),
                   kConvertToGzip);
    QPointer<TConvertMessageWindow> window = control->Window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Converting Backups ...");
    ASSERT_TRUE(WaitUntil([&] { return !window->Running(); }));
    // The failed file still advances the total bar, giving 2 of 2, and the label keeps the last
    // file's path.
    EXPECT_EQ(window->pbtotal->maximum(), 2);
    EXPECT_EQ(window->pbtotal->value(), 2);
    EXPECT_EQ(window->pbcurrent->value(), window->pbcurrent->maximum());
    EXPECT_EQ(window->btncancel->text(), "Close");
    EXPECT_EQ(window->lb->text().toStdString(), src.File("gone.bak"));
    const QString log = window->mmmsg->toPlainText();
    EXPECT_TRUE(log.contains("OK, bytes written : 300000")) << log.toStdString();
    EXPECT_TRUE(log.contains("Failed to open backup gone.bak: No such file or directory"))
        << log.toStdString();
    // Each log line starts with "[" because the level digit is not shown.
    EXPECT_TRUE(log.startsWith("[")) << log.toStdString();  // the level digit is not shown
    const QString html = window->mmmsg->toHtml();
    // Lines of different levels get different colours in the HTML.
    EXPECT_TRUE(html.contains("#ff0000")) << html.toStdString();
    EXPECT_TRUE(html.contains("#408080")) << html.toStdString();
    // A gzip output starts with the format's two signature bytes.
    EXPECT_EQ(ReadFileText(out.File("a.gz")).substr(0, 2), "\x1f\x8b");

    // Close after the end asks nothing. The window deletes itself, and the control then clears
    // both its thread and its window.
    window->btncancel->click();
    ASSERT_TRUE(WaitUntil([&] { return window.isNull(); }));
    EXPECT_EQ(control->Thread(), nullptr);
    EXPECT_EQ(control->Window(), nullptr);
    EXPECT_TRUE(boxes_.shown.filter("question: ").isEmpty());
}

// While the run is still running (its end not yet shown), Cancel asks once; No keeps the
// window, Yes closes it and ends the run. Closing the window asks its own question.
TEST_F(ConvertWindows, CancelWhileRunningAsksOnceAndStopsTheRun)
{
    TempDir src, out;
    WriteFileText(src.File("a.sql"), "select 1;\n");
    QWidget page;
    auto* control = new TConvertControl(&page);
    control->Start({{src.File("a.sql"), 1}}, {}, QString::fromStdString(out.Path()), kConvertToRaw);
    QPointer<TConvertMessageWindow> window = control->Window();
    // Right after Start the window still reports Running, because no event has been processed yet.
    ASSERT_TRUE(window && window->Running());

    // Each No answer is queued before the click it serves. Cancel and a window close ask different
    // questions, and No keeps the window open both times.
    boxes_.AnswerYesNo(false);
    window->btncancel->click();
    EXPECT_TRUE(window->isVisible());
    boxes_.AnswerYesNo(false);
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(boxes_.shown, QStringList({"question: Do you really want to cancel the conversion?",
                                         "question: Backups are being converted. Do you really want to cancel?"}));
    boxes_.shown.clear();
    // Yes hides the window at once. Deleting it later also clears the control's thread.
    boxes_.AnswerYesNo(true);
    window->btncancel->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(boxes_.shown, QStringList({"question: Do you really want to cancel the conversion?"}));
    ASSERT_TRUE(WaitUntil([&] { return window.isNull(); }));
    EXPECT_EQ(control->Thread(), nullptr);
    EXPECT_TRUE(boxes_.AllAnswered());
}

// A second conversion while the first window is still open: closing the first window frees
// it and nothing else; the second run goes on to its end.
TEST_F(ConvertWindows, ClosingAnOlderWindowNeverStopsTheNewerConversion)
{
    TempDir src, out1, out2;
    WriteFileText(src.File("a.sql"), "select 1;\n");
    QWidget page;
    auto* control = new TConvertControl(&page);
    control->Start({{src.File("a.sql"), 1}}, {}, QString::fromStdString(out1.Path()), kConvertToGzip);
    QPointer<TConvertMessageWindow> first = control->Window();
    ASSERT_TRUE(WaitUntil([&] { return !first->Running(); }));

    WriteFileText(src.File("b.sql"), "select 2;\n");
    // The second Start runs while the first window is still open, and Window() and Thread() then
    // point at the new run.
    control->Start({{src.File("a.sql"), 1}, {src.File("b.sql"), 1}}, {}, QString::fromStdString(out2.Path()),
                   kConvertToGzip);
    QPointer<TConvertMessageWindow> second = control->Window();
    TConvertBackupThread* running = control->Thread();
    ASSERT_NE(first, second);
    ASSERT_TRUE(first->isVisible());
    // Closing the older window leaves the control's thread and window untouched.
    first->btncancel->click();
    ASSERT_TRUE(WaitUntil([&] { return first.isNull(); }));
    EXPECT_EQ(control->Thread(), running);
    EXPECT_EQ(control->Window(), second);

    ASSERT_TRUE(WaitUntil([&] { return !second->Running(); }));
    EXPECT_EQ(second->pbtotal->value(), 2);
    // Each "select N;\n" file is 10 bytes, so both files log "bytes written : 10".
    EXPECT_EQ(second->mmmsg->toPlainText().count("OK, bytes written : 10"), 2);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(out2.File("a.gz"))));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(out2.File("b.gz"))));
    EXPECT_TRUE(boxes_.shown.filter("question: ").isEmpty());
}

// SIGTERM while a file is converted: the run is cancelled as Cancel does, asking nothing, its
// unfinished file is removed, and the application quits normally.
TEST_F(ConvertWindows, SigtermCancelsTheRunningConversionAndQuits)
{
    TempDir src, out;
    // Zeros without end, for a test: a sparse file far larger than the run lasts.
    const std::string big = src.File("big.sql");
    {
        // ftruncate to 64 << 30 bytes (64 GiB) makes a sparse file of zeros that the run cannot
        // finish during the test.
        int fd = open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, int64_t{64} << 30), 0);
        close(fd);
    }
    // Lists the file names currently in the output folder.
    auto outNames = [&] {
        QStringList names;
        for (const auto& e : std::filesystem::directory_iterator(out.Path()))
            names << QString::fromStdString(e.path().filename().string());
        return names;
    };
    QWidget page;
    auto* control = new TConvertControl(&page);
    // The watch stays alive for the whole run, including while the SIGTERM is sent.
    TTerminationWatch watch;
    control->Start({{big, 1}}, {}, QString::fromStdString(out.Path()), kConvertToGzip);
    QPointer<TConvertMessageWindow> window = control->Window();
    ASSERT_TRUE(window);
    // Waits until more than 1 MiB has been written and exactly one temporary ".vandrel-convert-"
    // file exists, so the signal arrives mid-file.
    ASSERT_TRUE(WaitUntil([&] {
        return control->Thread()->Counters()->ConvertBytesWritten > (1 << 20) &&
               outNames().filter(QStringLiteral(".vandrel-convert-")).size() == 1;
    }));

    // The signal is sent once the event loop runs. The 60-second timer exits with 1, so an exit
    // code of 0 shows the quit came from the SIGTERM handling.
    QTimer::singleShot(0, [] { kill(getpid(), SIGTERM); });
    QTimer::singleShot(60000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(control->Thread(), nullptr);
    // The unfinished temporary file is removed, leaving the output folder empty, and no message
    // box or question was shown.
    EXPECT_TRUE(outNames().isEmpty()) << outNames().join('|').toStdString();
    ASSERT_TRUE(WaitUntil([&] { return window.isNull(); }));
    EXPECT_TRUE(boxes_.shown.isEmpty()) << boxes_.shown.join('|').toStdString();
}
