#pragma once
#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include "Fdm.h"
#include "Managerapplication.h"
#include "catalogfixture.h"
#include "scripteddialogs.h"

// The one application object of the test program (offscreen under ctest).
inline QApplication& TestApp()
{
    static int argc = 1;
    static char name[] = "manager_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new TManagerApplication(argc, argv);
    return *app;
}

// Runs the event loop until the condition holds; false when the limit passed first.
inline bool WaitUntil(const std::function<bool()>& condition, int limitMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Acts on the next modal dialog as soon as it shows; when none shows within the limit
// the test fails. A dialog the action leaves open is rejected (and fails the test), so
// a test never hangs on it.
class TNextModal {
public:
    explicit TNextModal(std::function<void(QDialog*)> act, int limitMs = 10000)
        : act_(std::move(act)), limitMs_(limitMs)
    {
        clock_.start();
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    ~TNextModal()
    {
        if (!done_)
            ADD_FAILURE() << "no modal dialog was shown";
    }
    bool Done() const { return done_; }

private:
    void Poll()
    {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible()) {
            timer_.stop();
            done_ = true;
            act_(dialog);
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the dialog was left open: " << dialog->windowTitle().toStdString();
                dialog->reject();
            }
        } else if (clock_.elapsed() > limitMs_) {
            timer_.stop();
            done_ = true;
            ADD_FAILURE() << "no modal dialog within " << limitMs_ << " ms";
        }
    }
    std::function<void(QDialog*)> act_;
    int limitMs_;
    QElapsedTimer clock_;
    QTimer timer_;
    bool done_ = false;
};

// A catalogue at the current schema in its own data folder, the manager's data module
// over it, and every box answered from a script.
class ManagerFixture : public CatalogFixture {
protected:
    void SetUp() override
    {
        TestApp();
        CatalogFixture::SetUp();
        dialogs_ = std::make_unique<TScriptedDialogs>();
        dm_ = std::make_unique<Tdm>("");
        ASSERT_TRUE(dm_->IsOpen());
    }
    void TearDown() override
    {
        dm_.reset();
        dialogs_.reset();
        CatalogFixture::TearDown();
    }
    TScriptedDialogs& Boxes() { return *dialogs_; }

    std::unique_ptr<TScriptedDialogs> dialogs_;
    std::unique_ptr<Tdm> dm_;
};
