/*
 * Makes a QLabel behave as a link. The hot look shows while the mouse is over it or it has focus,
 * and ends only when neither holds. Every colour change goes through Paint, which writes the
 * label's own style sheet and records the shown colour; SetHot adds the underline. A mouse release
 * inside the label, Return, Enter or Space emits clicked().
 */
#include "hotlink_label.h"

#include <QKeyEvent>
#include <QMouseEvent>

// normalColor_ is left invalid, so the text starts in the inherited colour while the hot colour is
// blue.
THotlinkLabel::THotlinkLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent), hotColor_(Qt::blue)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    Paint(normalColor_);
}

void THotlinkLabel::SetHotColor(const QColor& color)
{
    hotColor_ = color;
    if (hot_)
        Paint(hotColor_);
}

// Shown at once, even while the label is hot; leaving the label shows it again.
void THotlinkLabel::SetNormalColor(const QColor& color)
{
    normalColor_ = color;
    Paint(normalColor_);
}

void THotlinkLabel::SetHot(bool hot)
{
    // A disabled label keeps whatever look it had, and its hot flag is not updated either.
    if (!isEnabled())
        return;
    hot_ = hot;
    QFont f = font();
    f.setUnderline(hot);
    setFont(f);
    Paint(hot ? hotColor_ : normalColor_);
}

// A style sheet of the label's own, so that the window's skin does not take the colour.
void THotlinkLabel::Paint(const QColor& colour)
{
    shownColor_ = colour;
    if (colour.isValid())
        setStyleSheet(QStringLiteral("THotlinkLabel { color: %1; background: transparent; }").arg(colour.name()));
    else
        setStyleSheet(QStringLiteral("THotlinkLabel { background: transparent; }"));
}

void THotlinkLabel::enterEvent(QEnterEvent* event)
{
    QLabel::enterEvent(event);
    mouseOver_ = true;
    SetHot(true);
}

void THotlinkLabel::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    mouseOver_ = false;
    // With the focus still here the label stays hot; focusOutEvent ends it later.
    if (!hasFocus())
        SetHot(false);
}

void THotlinkLabel::focusInEvent(QFocusEvent* event)
{
    QLabel::focusInEvent(event);
    SetHot(true);
}

void THotlinkLabel::focusOutEvent(QFocusEvent* event)
{
    QLabel::focusOutEvent(event);
    if (!mouseOver_)
        SetHot(false);
}

void THotlinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // A release outside the label, after dragging off it, does not count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void THotlinkLabel::keyPressEvent(QKeyEvent* event)
{
    // These keys are taken here and not passed on, so the parent does not also act on them.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        emit clicked();
        return;
    }
    QLabel::keyPressEvent(event);
}
