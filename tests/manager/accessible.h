#pragma once
// Driving the manager's controls the way an assistive technology does: through the
// accessible interfaces that Qt's bridge exports to the accessibility bus.
#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QRegularExpression>
#include <QStringList>
#include <QTreeWidget>
#include <QWidget>

#include <string>

#include <gtest/gtest.h>

inline QAccessibleInterface* Accessible(QObject* object)
{
    QAccessible::setActive(true);  // as when a screen reader listens
    return QAccessible::queryAccessibleInterface(object);
}

// Runs an action the interface offers; a missing interface or action fails the test.
inline void Act(QAccessibleInterface* iface, const QString& action)
{
    ASSERT_NE(iface, nullptr);
    QAccessibleActionInterface* actions = iface->actionInterface();
    ASSERT_NE(actions, nullptr) << iface->text(QAccessible::Name).toStdString();
    ASSERT_TRUE(actions->actionNames().contains(action))
        << iface->text(QAccessible::Name).toStdString() << " offers "
        << actions->actionNames().join(QStringLiteral(", ")).toStdString() << ", not " << action.toStdString();
    actions->doAction(action);
}

// The row of a visible item as a tree view numbers it (visible items in tree order).
inline int VisibleRow(QTreeWidget* view, QTreeWidgetItem* item)
{
    int row = 0;
    for (QTreeWidgetItem* i = view->topLevelItem(0); i; i = view->itemBelow(i), ++row) {
        if (i->isHidden())
            continue;
        if (i == item)
            return row;
    }
    return -1;
}

// The accessible cell of an item.
inline QAccessibleInterface* CellOf(QTreeWidget* view, QTreeWidgetItem* item, int column = 0)
{
    QAccessibleInterface* table = Accessible(view);
    if (!table || !table->tableInterface())
        return nullptr;
    return table->tableInterface()->cellAt(VisibleRow(view, item), column);
}

// Chooses an item of a combo box through the accessible list of its items.
inline void ChooseAccessibly(QComboBox* combo, int row)
{
    QAccessibleInterface* box = Accessible(combo);
    ASSERT_NE(box, nullptr);
    ASSERT_GE(box->childCount(), 1);
    QAccessibleInterface* list = box->child(0);
    ASSERT_NE(list, nullptr);
    Act(list->child(row), QAccessibleActionInterface::toggleAction());
}

// The controls under root that the keyboard can reach and whose accessible name is empty
// ("class objectName", joined by "; ").
inline std::string UnnamedControls(QWidget* root)
{
    QStringList unnamed;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (!w->isVisible() || !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy())
            continue;
        QAccessibleInterface* iface = Accessible(w);
        if (!iface || iface->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
    }
    return unnamed.join(QStringLiteral("; ")).toStdString();
}

// Column headers of the views under root that a screen reader would read as a number or
// as nothing (joined by "; ").
inline std::string HeadersWithoutName(QWidget* root)
{
    static const QRegularExpression number(QStringLiteral("^\\s*\\d*\\s*$"));
    QStringList found;
    for (QAbstractItemView* view : root->findChildren<QAbstractItemView*>()) {
        QAccessibleInterface* table = Accessible(view);
        if (!view->isVisible() || !table)
            continue;
        for (int i = 0; i < table->childCount(); ++i) {
            QAccessibleInterface* child = table->child(i);
            if (!child || child->role() != QAccessible::ColumnHeader)
                continue;
            const QString name = child->text(QAccessible::Name);
            if (number.match(name).hasMatch())
                found << view->accessibleName() + QStringLiteral(": \"") + name + QLatin1Char('"');
        }
    }
    return found.join(QStringLiteral("; ")).toStdString();
}
