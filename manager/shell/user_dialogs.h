#pragma once
#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

// Every message box, question, file or folder dialog and URL opening of the manager goes
// through this interface, so that tests script the answers instead of facing a modal box.
class IUserDialogs {
public:
    virtual ~IUserDialogs() = default;
    // A plain message box with OK (errors and information alike).
    virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
    // A question with Yes and No; true only for Yes.
    virtual bool AskYesNo(QWidget* parent, const QString& text) = 0;
    // Empty when the user cancels.
    virtual QString SelectFolder(QWidget* parent, const QString& caption, const QString& startFolder) = 0;
    virtual QString OpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;
    virtual QStringList OpenFileNames(QWidget* parent, const QString& caption, const QString& folder,
                                      const QString& filter) = 0;
    virtual QString SaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;
    // Opens a web address, a file or a folder in the desktop's program for it.
    virtual bool OpenUrl(const QUrl& url) = 0;
};

// The interface in force: the real Qt boxes unless a test installed its own.
IUserDialogs& Dialogs();
// nullptr puts the real boxes back. The object must outlive its use.
void SetDialogs(IUserDialogs* dialogs);
