/*
 * Paints a button with a rounded outline: a face pixmap chosen by state, or else a filled
 * background, then the border, the caption and a dotted focus frame. State comes from mouseOver_,
 * from pressed_ (left mouse button) and from the base class's isDown() (keyboard). Each setter
 * stores its value and schedules a repaint. A mask of the same rounded shape clips the widget and
 * is rebuilt when the size or the radius changes.
 */
#include "image_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include "manager_helpers.h"

TImageButton::TImageButton(QWidget* parent)
    : QAbstractButton(parent),
      borderColor_(FromTColor(0xC0C0C0)),
      mouseInColor_(FromTColor(0xC0DCC0)),
      mouseOutColor_(FromTColor(0xFFFFFF)),
      disableColor_(FromTColor(0x808080)),
      mouseDownBorderColor_(FromTColor(0x008080))
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    resize(80, 30);
    // The mask is built for the 80 by 30 size right away; resizeEvent rebuilds it for later sizes.
    UpdateMask();
}

void TImageButton::SetBorderWidth(int width)
{
    borderWidth_ = width;
    update();
}

void TImageButton::SetBorderColor(const QColor& color)
{
    borderColor_ = color;
    update();
}

void TImageButton::SetRoundRadius(int radius)
{
    roundRadius_ = radius;
    // The radius also shapes the mask, so the mask is rebuilt as well as repainted.
    UpdateMask();
    update();
}

void TImageButton::SetUseBorder(bool use)
{
    useBorder_ = use;
    update();
}

void TImageButton::SetMouseInColor(const QColor& color)
{
    mouseInColor_ = color;
    update();
}

void TImageButton::SetMouseOutColor(const QColor& color)
{
    mouseOutColor_ = color;
    update();
}

void TImageButton::SetDisableColor(const QColor& color)
{
    disableColor_ = color;
    update();
}

void TImageButton::SetMouseDownBorderColor(const QColor& color)
{
    mouseDownBorderColor_ = color;
    update();
}

void TImageButton::SetMouseDownBorderWidth(int width)
{
    mouseDownBorderWidth_ = width;
    update();
}

void TImageButton::SetImages(const QList<QPixmap>& images)
{
    stateImages_ = images;
    update();
}

int TImageButton::CurrentFace() const
{
    if (stateImages_.isEmpty())
        return -1;
    // The order sets priority: disabled beats pressed, and pressed beats mouse over. With two
    // images a pressed button asks for face 2, which the list does not reach, so face 0 is drawn.
    int face = !isEnabled() ? fcDisabled : IsPressed() ? fcPressed : mouseOver_ ? fcMouseOver : fcNormal;
    return face < stateImages_.size() ? face : fcNormal;
}

QBrush TImageButton::CurrentBrush() const
{
    // A face image covers the whole button, so no fill is painted over it.
    if (!useBorder_ || CurrentFace() >= 0)
        return Qt::NoBrush;
    return QBrush(!isEnabled() ? disableColor_ : mouseOver_ ? mouseInColor_ : mouseOutColor_);
}

QPen TImageButton::CurrentPen() const
{
    if (!useBorder_)
        return Qt::NoPen;
    // A held button gets the mouse-down colour and width (2 by default) in place of the normal
    // border, which is 1 wide by default.
    QPen pen = IsPressed() ? QPen(mouseDownBorderColor_, mouseDownBorderWidth_) : QPen(borderColor_, borderWidth_);
    // A width of 0 draws nothing, as a border of no width would.
    if (pen.width() <= 0)
        pen.setStyle(Qt::NoPen);
    return pen;
}

QRectF TImageButton::BorderRect() const
{
    // One pixel less in each direction keeps the right and bottom edges of the stroke inside the
    // widget.
    return QRectF(0, 0, width() - 1, height() - 1);
}

void TImageButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The drawing order matters. The image goes first, the border and fill on top of it, then the
    // caption and the focus frame over both.
    const int face = CurrentFace();
    if (face >= 0)
        p.drawPixmap(rect(), stateImages_[face]);
    if (useBorder_) {
        p.setBrush(CurrentBrush());
        p.setPen(CurrentPen());
        p.drawRoundedRect(BorderRect(), roundRadius_, roundRadius_);
    }
    if (!text().isEmpty()) {
        // The caption takes the palette's button text colour, from the disabled group when the
        // button is disabled.
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        p.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
    }
    if (hasFocus()) {
        // The keyboard's place: a dotted frame inside the border.
        QPen focus(palette().color(QPalette::Highlight), 1, Qt::DotLine);
        p.setPen(focus);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(BorderRect().adjusted(3, 3, -3, -3), roundRadius_, roundRadius_);
    }
}

void TImageButton::UpdateMask()
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), roundRadius_, roundRadius_);
    // The rounded path is flattened to a polygon because a region is built from whole pixels.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void TImageButton::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    UpdateMask();
}

void TImageButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    mouseOver_ = true;
    update();
}

void TImageButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    mouseOver_ = false;
    update();
}

void TImageButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // pressed_ is set before the base class handles the press, so the repaint already shows
        // the held state.
        pressed_ = true;
        update();
    }
    QAbstractButton::mousePressEvent(event);
}

// Held down, the button keeps the mouse: whether it is over the button is told here.
void TImageButton::mouseMoveEvent(QMouseEvent* event)
{
    if (pressed_) {
        const bool over = rect().contains(event->position().toPoint());
        if (over != mouseOver_) {
            mouseOver_ = over;
            update();
        }
    }
    QAbstractButton::mouseMoveEvent(event);
}

void TImageButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        pressed_ = false;
        update();
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void TImageButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // A disabled button may never get the release. Clearing the flag here keeps it from
        // showing as held once it is enabled again.
        if (!isEnabled())
            pressed_ = false;
        update();
    }
}
