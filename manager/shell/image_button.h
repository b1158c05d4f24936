#pragma once
#include <QAbstractButton>
#include <QBrush>
#include <QColor>
#include <QList>
#include <QPen>
#include <QPixmap>

// A rounded button that paints itself: a face image per state when it has images, a
// background by mouse state and a border that thickens while the button is held down,
// and its caption in the middle. As a button it takes the keyboard focus, Space
// presses it, and it tells assistive technology that it is a button named by its
// caption.
class TImageButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TImageButton(QWidget* parent = nullptr);

    // The faces, by index: 0 normal, 1 mouse over, 2 pressed, 3 disabled.
    enum Face { fcNormal = 0, fcMouseOver = 1, fcPressed = 2, fcDisabled = 3 };

    int BorderWidth() const { return borderWidth_; }
    void SetBorderWidth(int width);
    QColor BorderColor() const { return borderColor_; }
    void SetBorderColor(const QColor& color);
    int RoundRadius() const { return roundRadius_; }
    void SetRoundRadius(int radius);
    bool UseBorder() const { return useBorder_; }
    void SetUseBorder(bool use);
    QColor MouseInColor() const { return mouseInColor_; }
    void SetMouseInColor(const QColor& color);
    QColor MouseOutColor() const { return mouseOutColor_; }
    void SetMouseOutColor(const QColor& color);
    QColor DisableColor() const { return disableColor_; }
    void SetDisableColor(const QColor& color);
    QColor MouseDownBorderColor() const { return mouseDownBorderColor_; }
    void SetMouseDownBorderColor(const QColor& color);
    int MouseDownBorderWidth() const { return mouseDownBorderWidth_; }
    void SetMouseDownBorderWidth(int width);
    const QList<QPixmap>& StateImages() const { return stateImages_; }
    void SetImages(const QList<QPixmap>& images);

    bool IsMouseOver() const { return mouseOver_; }
    // Held down by the left mouse button (until it is released, wherever) or by the key.
    bool IsPressed() const { return pressed_ || isDown(); }

    // What a paint draws now: the face image's index (-1: none, there are no images; an
    // index the images do not reach falls back to 0), the background brush (none when a
    // face is drawn, or without border) and the border pen (none without border).
    int CurrentFace() const;
    QBrush CurrentBrush() const;
    QPen CurrentPen() const;

    QSize sizeHint() const override { return {80, 30}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void UpdateMask();
    QRectF BorderRect() const;

    int borderWidth_ = 1;
    QColor borderColor_;
    int roundRadius_ = 5;
    bool useBorder_ = true;
    QColor mouseInColor_;
    QColor mouseOutColor_;
    QColor disableColor_;
    QColor mouseDownBorderColor_;
    int mouseDownBorderWidth_ = 2;
    QList<QPixmap> stateImages_;
    bool mouseOver_ = false;
    bool pressed_ = false;
};
