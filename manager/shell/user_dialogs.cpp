/*
 * Implements IUserDialogs with Qt's standard message boxes, file dialogs and QDesktopServices, and
 * holds the pointer through which Dialogs() reaches the interface in force. current starts at the
 * static TQtDialogs instance. SetDialogs swaps in another implementation, and a null argument
 * restores the Qt one, so Dialogs() never dereferences null.
 */
#include "user_dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

namespace {

class TQtDialogs : public IUserDialogs {
public:
    void ShowMessage(QWidget* parent, const QString& text) override
    {
        QMessageBox::information(parent, QStringLiteral("Vandrel"), text);
    }
    bool AskYesNo(QWidget* parent, const QString& text) override
    {
        // No is the default button, so pressing Enter at once answers No; any answer other than
        // Yes, including closing the box, gives false.
        return QMessageBox::question(parent, QStringLiteral("Vandrel"), text,
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    }
    QString SelectFolder(QWidget* parent, const QString& caption, const QString& startFolder) override
    {
        return QFileDialog::getExistingDirectory(parent, caption, startFolder);
    }
    QString OpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override
    {
        return QFileDialog::getOpenFileName(parent, caption, folder, filter);
    }
    QStringList OpenFileNames(QWidget* parent, const QString& caption, const QString& folder,
                              const QString& filter) override
    {
        return QFileDialog::getOpenFileNames(parent, caption, folder, filter);
    }
    QString SaveFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override
    {
        return QFileDialog::getSaveFileName(parent, caption, folder, filter);
    }
    bool OpenUrl(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};

TQtDialogs qtDialogs;
// Both objects are static, so the Qt implementation is in force from program start without any
// setup call.
IUserDialogs* current = &qtDialogs;

}  // namespace

IUserDialogs& Dialogs()
{
    return *current;
}

void SetDialogs(IUserDialogs* dialogs)
{
    current = dialogs ? dialogs : &qtDialogs;
}
