#pragma once
#include <deque>
#include <string>

#include <gtest/gtest.h>

#include "user_dialogs.h"

// The manager's boxes and dialogs answered from a script. Every box is recorded; a
// question or a file/folder dialog with no scripted answer fails the test (and answers
// No / cancel), so a test never waits on a box nobody expects.
class TScriptedDialogs : public IUserDialogs {
public:
    TScriptedDialogs() { SetDialogs(this); }
    ~TScriptedDialogs() override { SetDialogs(nullptr); }
    TScriptedDialogs(const TScriptedDialogs&) = delete;
    TScriptedDialogs& operator=(const TScriptedDialogs&) = delete;

    // Answers, taken in order by the next question / path dialog.
    void AnswerYesNo(bool yes) { yesNo.push_back(yes); }
    void AnswerPath(const QString& path) { paths.push_back(path); }
    void AnswerPaths(const QStringList& list) { pathLists.push_back(list); }

    // What was shown, in order: "message: ...", "question: ...", "folder: caption", ...
    QStringList shown;
    QStringList messages;  // the texts of ShowMessage alone
    QList<QUrl> openedUrls;

    void ShowMessage(QWidget*, const QString& text) override
    {
        shown << QStringLiteral("message: ") + text;
        messages << text;
    }
    bool AskYesNo(QWidget*, const QString& text) override
    {
        shown << QStringLiteral("question: ") + text;
        if (yesNo.empty()) {
            ADD_FAILURE() << "unanswered question: " << text.toStdString();
            return false;
        }
        bool answer = yesNo.front();
        yesNo.pop_front();
        return answer;
    }
    QString SelectFolder(QWidget*, const QString& caption, const QString&) override
    {
        return TakePath(QStringLiteral("folder: ") + caption);
    }
    QString OpenFileName(QWidget*, const QString& caption, const QString&, const QString&) override
    {
        return TakePath(QStringLiteral("open: ") + caption);
    }
    QStringList OpenFileNames(QWidget*, const QString& caption, const QString&, const QString&) override
    {
        shown << QStringLiteral("open files: ") + caption;
        if (pathLists.empty()) {
            ADD_FAILURE() << "unanswered file dialog: " << caption.toStdString();
            return {};
        }
        QStringList answer = pathLists.front();
        pathLists.pop_front();
        return answer;
    }
    QString SaveFileName(QWidget*, const QString& caption, const QString&, const QString&) override
    {
        return TakePath(QStringLiteral("save: ") + caption);
    }
    bool OpenUrl(const QUrl& url) override
    {
        shown << QStringLiteral("url: ") + url.toString();
        openedUrls << url;
        return true;
    }

    // True when every scripted answer was used.
    bool AllAnswered() const { return yesNo.empty() && paths.empty() && pathLists.empty(); }

private:
    QString TakePath(const QString& what)
    {
        shown << what;
        if (paths.empty()) {
            ADD_FAILURE() << "unanswered dialog: " << what.toStdString();
            return {};
        }
        QString answer = paths.front();
        paths.pop_front();
        return answer;
    }
    std::deque<bool> yesNo;
    std::deque<QString> paths;
    std::deque<QStringList> pathLists;
};
