#pragma once
#include <QColor>
#include <QLabel>

// A link-style label: hot colour and underlined while the mouse is over it (or it has the
// keyboard focus), its normal colour otherwise. Click, Enter or Space emits clicked().
class THotlinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit THotlinkLabel(const QString& text = QString(), QWidget* parent = nullptr);

    QColor HotColor() const { return hotColor_; }
    void SetHotColor(const QColor& color);
    // Invalid (the default): the window's text colour, as the skin has it.
    QColor NormalColor() const { return normalColor_; }
    // Takes effect at once, also while the label is hot.
    void SetNormalColor(const QColor& color);
    bool IsHot() const { return hot_; }
    // The colour the text is shown in now (invalid: the window's text colour).
    QColor ShownColor() const { return shownColor_; }

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetHot(bool hot);
    void Paint(const QColor& colour);
    QColor hotColor_;
    QColor normalColor_;
    QColor shownColor_;
    bool hot_ = false;
    bool mouseOver_ = false;
};
