#pragma once
#include <QApplication>
#include <QList>
#include <QTest>
#include <QWidget>

// The widgets that Tab visits from `first` on, each once, until the focus comes back to
// one seen before. Date and time fields take several presses (one per section).
inline QList<QWidget*> TabChain(QWidget* first, int presses = 200)
{
    QList<QWidget*> seen;
    first->setFocus();
    QWidget* last = nullptr;
    for (int i = 0; i < presses; ++i) {
        QWidget* w = QApplication::focusWidget();
        if (!w)
            break;
        if (w != last) {
            if (seen.contains(w))
                break;
            seen << w;
            last = w;
        }
        QTest::keyClick(w, Qt::Key_Tab);
    }
    return seen;
}

// Index of the first entry that is `control` or lies inside it; -1 when none.
inline int ChainIndex(const QList<QWidget*>& chain, QWidget* control)
{
    for (int i = 0; i < chain.size(); ++i)
        if (chain[i] == control || control->isAncestorOf(chain[i]))
            return i;
    return -1;
}
