// The rounded image button under a real mouse and keyboard: what it paints in each state,
// its setters, its rounded shape, and that it works as a button.
#include <functional>
#include <string>
#include <vector>

#include <QAccessible>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "image_button.h"
#include "manager_fixture.h"

namespace {

struct WithApp {
    WithApp() { TestApp(); }
};

// A button in a window, the mouse parked outside it.
struct ButtonUnderTest : WithApp {
    ButtonUnderTest()
    {
        window.resize(200, 100);
        // Only the position and text are set, so the size is the button's own default, which
        // StartsAsAPlainRoundedButton expects to be 80 by 30.
        button = new TImageButton(&window);
        button->move(20, 20);
        button->setText(QStringLiteral("Start"));
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // A window shown under the mouse that an earlier test left there takes one move
        // to find it: after away, over and away the button is surely at rest.
        Away();
        Over();
        Away();
        EXPECT_FALSE(button->IsMouseOver());
    }
    // The button sits at (20,20) with size 80x30, so its centre in its own coordinates is (40,15),
    // well inside its rounded shape.
    void Over() { QTest::mouseMove(button, button->rect().center()); }
    // (190,90) lies inside the 200x100 window but outside the button, which spans x 20–99 and y
    // 20–49, so the mouse is over the window and off the button.
    void Away() { QTest::mouseMove(&window, QPoint(190, 90)); }
    // The window is the button's Qt parent, so the button is deleted with the window and `button`
    // is never deleted on its own.
    QWidget window;
    TImageButton* button = nullptr;
};

// Each face is an 8x8 pixmap filled with a different red, i*40, so four faces get reds 0, 40, 80
// and 120 and can be told apart.
QList<QPixmap> Faces(int count)
{
    QList<QPixmap> faces;
    for (int i = 0; i < count; ++i) {
        QPixmap face(8, 8);
        face.fill(QColor(i * 40, 0, 0));
        faces << face;
    }
    return faces;
}

// The colours the button starts with: StartsAsAPlainRoundedButton checks them, and the state cases
// expect them in the brush and pen.
const QColor kBorder(0xC0, 0xC0, 0xC0);
const QColor kMouseIn(0xC0, 0xDC, 0xC0);
const QColor kMouseOut(0xFF, 0xFF, 0xFF);
const QColor kDisabled(0x80, 0x80, 0x80);
const QColor kDownBorder(0x80, 0x80, 0x00);  // stored as 0x008080: blue in the high byte

}  // namespace

// With no images set, CurrentFace is -1 and the button paints a brush instead of a face.
TEST(ImageButton, StartsAsAPlainRoundedButton)
{
    ButtonUnderTest t;
    TImageButton& b = *t.button;
    EXPECT_EQ(b.size(), QSize(80, 30));
    EXPECT_EQ(b.BorderWidth(), 1);
    EXPECT_EQ(b.BorderColor(), kBorder);
    EXPECT_EQ(b.RoundRadius(), 5);
    EXPECT_TRUE(b.UseBorder());
    EXPECT_EQ(b.MouseInColor(), kMouseIn);
    EXPECT_EQ(b.MouseOutColor(), kMouseOut);
    EXPECT_EQ(b.DisableColor(), kDisabled);
    EXPECT_EQ(b.MouseDownBorderColor(), kDownBorder);
    EXPECT_EQ(b.MouseDownBorderWidth(), 2);
    EXPECT_TRUE(b.StateImages().isEmpty());
    EXPECT_EQ(b.CurrentFace(), -1);
}

// Steps: "over" / "away" move the mouse, "press" / "release" the left button where the
// mouse is, "drag off" moves it away while the button is held, "disable" turns the
// button off.
struct StateCase {
    const char* name;
    // How many faces Faces() gives to SetImages; 0 leaves the button on its brushes.
    int images;
    std::vector<std::string> steps;
    // The expected CurrentFace, -1 when no face is painted.
    int face;
    QColor brush;  // invalid: no brush
    QColor pen;
    int penWidth;
};

// Lets gtest print a failing case by its name.
void PrintTo(const StateCase& c, std::ostream* os)
{
    *os << c.name;
}

class ImageButtonStates : public ::testing::TestWithParam<StateCase> {};

TEST_P(ImageButtonStates, FaceBrushAndPenFollowTheMouse)
{
    const StateCase& c = GetParam();
    ButtonUnderTest t;
    TImageButton& b = *t.button;
    b.SetImages(Faces(c.images));
    // Where the mouse is, in window coordinates, so that "press" and "release" land on the same
    // spot; it starts at the parked point.
    QPoint at = QPoint(190, 90);
    // Set while the left button is down, so the mouse can be released at the end.
    bool held = false;
    for (const std::string& step : c.steps) {
        if (step == "over") {
            t.Over();
            // The button's centre, mapped through global coordinates into the window's, because
            // the press steps convert `at` back with mapFromParent.
            at = t.window.mapFromGlobal(b.mapToGlobal(b.rect().center()));
        } else if (step == "drag off") {
            // Held down, the moves go to the button that holds the mouse, wherever it is.
            at = QPoint(190, 90);
            // The event's local position comes from `at` through the parent and its global one
            // from that, so the button sees a move outside its rect with the left button still
            // down.
            QMouseEvent move(QEvent::MouseMove, b.mapFromParent(at), b.mapToGlobal(b.mapFromParent(at)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&b, &move);
        } else if (step == "away") {
            QTest::mouseMove(&t.window, QPoint(190, 90));
            at = QPoint(190, 90);
        } else if (step == "press") {
            // After "over" this presses the button's centre; after "away" or "drag off" it presses
            // outside the button.
            QTest::mousePress(&b, Qt::LeftButton, Qt::NoModifier, b.mapFromParent(at));
            held = true;
        } else if (step == "release") {
            QTest::mouseRelease(&b, Qt::LeftButton, Qt::NoModifier, b.mapFromParent(at));
            held = false;
        } else if (step == "disable") {
            b.setEnabled(false);
        } else {
            FAIL() << "unknown step " << step;
        }
    }
    EXPECT_EQ(b.CurrentFace(), c.face);
    const QBrush brush = b.CurrentBrush();
    // An invalid colour in the case means a face is painted, and then no brush is expected.
    if (c.brush.isValid())
        EXPECT_EQ(brush, QBrush(c.brush));
    else
        EXPECT_EQ(brush.style(), Qt::NoBrush);
    EXPECT_EQ(b.CurrentPen().color(), c.pen);
    EXPECT_EQ(b.CurrentPen().width(), c.penWidth);
    // The next test's mouse must not start with the button down.
    if (held)
        QTest::mouseRelease(&b, Qt::LeftButton, Qt::NoModifier, b.mapFromParent(at));
}

// The faces cases show the index rule: normal 0, over 1, pressed 2, disabled 3, and face 0 when
// that index is past the last image; for example two images pressed give index 2, which does not
// exist, so 0.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ImageButtonStates,
    ::testing::Values(
        StateCase{"Out", 0, {}, -1, kMouseOut, kBorder, 1},
        StateCase{"Over", 0, {"over"}, -1, kMouseIn, kBorder, 1},
        StateCase{"OverThenAway", 0, {"over", "away"}, -1, kMouseOut, kBorder, 1},
        StateCase{"Pressed", 0, {"over", "press"}, -1, kMouseIn, kDownBorder, 2},
        StateCase{"Released", 0, {"over", "press", "release"}, -1, kMouseIn, kBorder, 1},
        // Held down and dragged off: still pressed until the button comes up.
        StateCase{"PressedAndDraggedOff", 0, {"over", "press", "drag off"}, -1, kMouseOut, kDownBorder, 2},
        StateCase{"DisabledWhileOver", 0, {"over", "disable"}, -1, kDisabled, kBorder, 1},
        StateCase{"FaceNormal", 4, {}, 0, {}, kBorder, 1},
        StateCase{"FaceOver", 4, {"over"}, 1, {}, kBorder, 1},
        StateCase{"FacePressed", 4, {"over", "press"}, 2, {}, kDownBorder, 2},
        StateCase{"FaceDisabled", 4, {"over", "disable"}, 3, {}, kBorder, 1},
        StateCase{"FaceOverWithOnlyOneImage", 1, {"over"}, 0, {}, kBorder, 1},
        StateCase{"FaceDisabledBeyondTheImages", 3, {"disable"}, 0, {}, kBorder, 1},
        StateCase{"FacePressedWithTwoImages", 2, {"over", "press"}, 0, {}, kDownBorder, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Each setter stores its value, shows it in what a paint uses and repaints.
TEST(ImageButton, SettersStoreAndRepaint)
{
    // `set` calls one setter and `shows` checks the result through a getter or through the pen and
    // brush a paint would use.
    struct Case {
        const char* name;
        std::function<void(TImageButton&)> set;
        std::function<bool(const TImageButton&)> shows;
    } cases[] = {
        {"BorderWidth", [](TImageButton& b) { b.SetBorderWidth(3); },
         [](const TImageButton& b) { return b.BorderWidth() == 3 && b.CurrentPen().width() == 3; }},
        {"BorderColor", [](TImageButton& b) { b.SetBorderColor(Qt::red); },
         [](const TImageButton& b) { return b.CurrentPen().color() == QColor(Qt::red); }},
        {"MouseOutColor", [](TImageButton& b) { b.SetMouseOutColor(Qt::yellow); },
         [](const TImageButton& b) { return b.CurrentBrush() == QBrush(Qt::yellow); }},
        {"MouseInColor", [](TImageButton& b) { b.SetMouseInColor(Qt::cyan); },
         [](const TImageButton& b) { return b.MouseInColor() == QColor(Qt::cyan); }},
        {"DisableColor", [](TImageButton& b) { b.SetDisableColor(Qt::darkRed); },
         [](const TImageButton& b) { return b.DisableColor() == QColor(Qt::darkRed); }},
        {"MouseDownBorderColor", [](TImageButton& b) { b.SetMouseDownBorderColor(Qt::blue); },
         [](const TImageButton& b) { return b.MouseDownBorderColor() == QColor(Qt::blue); }},
        {"MouseDownBorderWidth", [](TImageButton& b) { b.SetMouseDownBorderWidth(4); },
         [](const TImageButton& b) { return b.MouseDownBorderWidth() == 4; }},
        {"UseBorderOff", [](TImageButton& b) { b.SetUseBorder(false); },
         [](const TImageButton& b) {
             // With the border off the button paints neither a fill nor an outline.
             return b.CurrentBrush().style() == Qt::NoBrush && b.CurrentPen().style() == Qt::NoPen;
         }},
        {"Images", [](TImageButton& b) { b.SetImages(Faces(4)); },
         [](const TImageButton& b) { return b.CurrentFace() == 0 && b.CurrentBrush().style() == Qt::NoBrush; }},
        {"RoundRadius", [](TImageButton& b) { b.SetRoundRadius(0); },
         [](const TImageButton& b) { return b.RoundRadius() == 0 && b.mask().contains(QPoint(0, 0)); }},
    };
    // Each case builds its own button, so no setter's value carries into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ButtonUnderTest t;
        int paints = 0;
        // Counts the button's paint events; returning false lets each paint go on to the button.
        struct PaintCounter : QObject {
            int* n;
            explicit PaintCounter(int* count) : n(count) {}
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::Paint)
                    ++*n;
                return false;
            }
        } counter(&paints);
        // Handles what showing the window queued before the filter is installed, so a counted
        // paint comes from the setter.
        QCoreApplication::processEvents();
        t.button->installEventFilter(&counter);
        c.set(*t.button);
        EXPECT_TRUE(c.shows(*t.button));
        // Passes once at least one paint has reached the button after the setter.
        EXPECT_TRUE(WaitUntil([&] { return paints > 0; }, 2000));
        // Detached before `counter` goes out of scope at the end of the iteration.
        t.button->removeEventFilter(&counter);
    }
}

TEST(ImageButton, ShapeIsRoundedAndFollowsTheSize)
{
    ButtonUnderTest t;
    TImageButton& b = *t.button;
    // At 80x30 with radius 5 the corners (0,0) and (79,29) fall outside the mask, while the middle
    // of the top edge, (40,0), is inside it.
    EXPECT_FALSE(b.mask().contains(QPoint(0, 0)));
    EXPECT_FALSE(b.mask().contains(QPoint(79, 29)));
    EXPECT_TRUE(b.mask().contains(QPoint(40, 15)));
    EXPECT_TRUE(b.mask().contains(QPoint(40, 0)));
    // The mask is recomputed on resize: at 120x40 the new corner (119,39) is cut off.
    b.resize(120, 40);
    EXPECT_FALSE(b.mask().contains(QPoint(119, 39)));
    EXPECT_TRUE(b.mask().contains(QPoint(100, 20)));
}

TEST(ImageButton, WorksAsAButtonByMouseKeyboardAndAssistiveTechnology)
{
    ButtonUnderTest t;
    TImageButton& b = *t.button;
    QSignalSpy clicks(&b, &QAbstractButton::clicked);
    t.Over();
    QTest::mouseClick(&b, Qt::LeftButton, Qt::NoModifier, b.rect().center());
    EXPECT_EQ(clicks.count(), 1);
    // Pressed here, released elsewhere: no click, and no longer held.
    QTest::mousePress(&b, Qt::LeftButton, Qt::NoModifier, b.rect().center());
    // (150,60) in the button's coordinates is outside its 80x30 rect, so the release does not
    // count as a click.
    QTest::mouseRelease(&b, Qt::LeftButton, Qt::NoModifier, QPoint(150, 60));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_FALSE(b.IsPressed());

    b.setFocus();
    ASSERT_TRUE(b.hasFocus());
    // Space on the focused button clicks it as a QAbstractButton, giving the second click.
    QTest::keyClick(&b, Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 2);

    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&b);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Button);
    // The accessible name is the text "Start" that ButtonUnderTest gave the button.
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Start"));

    b.setEnabled(false);
    // A disabled button ignores the click, so the count stays at 2.
    QTest::mouseClick(&b, Qt::LeftButton, Qt::NoModifier, b.rect().center());
    EXPECT_EQ(clicks.count(), 2);
}
