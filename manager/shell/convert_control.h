#pragma once
#include <vector>

#include <QObject>
#include <QPointer>
#include <QStringList>

#include "backup_convert.h"

class QWidget;
class TConvertBackupThread;
class TConvertMessageWindow;

// What a page holds of its conversions: at most one running thread and the progress
// window of that run. A new conversion stops the running one; closing the window of the
// current run stops it, while closing an older window only frees that window.
class TConvertControl : public QObject {
    Q_OBJECT
public:
    explicit TConvertControl(QWidget* page);
    // Stops the running conversion.
    ~TConvertControl() override;

    // Shows a progress window over the page and starts the conversion of the files.
    void Start(const std::vector<TConvertFile>& files, const QStringList& passwords, const QString& outputFolder,
               int mode);
    // Asks the running thread to end, waits for it and frees it.
    void StopConvertThread();
    // Stops the running conversion as Cancel does and closes its window without asking
    // (the application is about to end).
    void CancelConversion();
    // A progress window closed (queued from its convertClosed).
    void ConvertWindowClosed(TConvertMessageWindow* window);

    TConvertBackupThread* Thread() const { return thread_; }
    TConvertMessageWindow* Window() const { return window_; }

private:
    QWidget* page_;
    TConvertBackupThread* thread_ = nullptr;
    QPointer<TConvertMessageWindow> window_;
};
