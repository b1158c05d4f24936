// The link-style label under a real mouse: its colour and underline as the mouse comes and
// goes, and a normal colour set while the mouse is over it.
#include <string>
#include <vector>

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "hotlink_label.h"
#include "manager_fixture.h"

namespace {

const QColor kNormal(0x11, 0x22, 0x33);
const QColor kHot(0x00, 0x00, 0xff);
const QColor kNewNormal(0xaa, 0x00, 0x55);

// The colour the label paints its text in.
QColor TextColour(THotlinkLabel& label)
{
    label.ensurePolished();
    return label.palette().color(label.foregroundRole());
}

}  // namespace

// Steps: "enter" / "leave" move the mouse onto / off the label, "normal" sets kNewNormal.
struct HoverCase {
    const char* name;
    bool enabled;
    bool bold;
    std::vector<std::string> steps;
    QColor colour;  // afterwards
    bool underline;
};

void PrintTo(const HoverCase& c, std::ostream* os)
{
    *os << c.name;
}

class HotlinkHover : public ::testing::TestWithParam<HoverCase> {};

TEST_P(HotlinkHover, ColourAndUnderlineFollowTheMouse)
{
    const HoverCase& c = GetParam();
    TestApp();
    QWidget window;
    window.resize(300, 120);
    // The keyboard stays elsewhere: a focused link shows hot as well.
    auto* elsewhere = new QLineEdit(&window);
    elsewhere->setGeometry(10, 60, 120, 24);
    auto* label = new THotlinkLabel(QStringLiteral("Backup"), &window);
    label->setGeometry(10, 10, 120, 24);
    label->SetNormalColor(kNormal);
    label->SetHotColor(kHot);
    QFont f = label->font();
    f.setBold(c.bold);
    label->setFont(f);
    label->setEnabled(c.enabled);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    elsewhere->setFocus();
    // A window shown under the mouse that an earlier test left there takes one move to
    // find it: after away, over and away the label is surely at rest.
    QTest::mouseMove(&window, QPoint(250, 100));
    QTest::mouseMove(label, label->rect().center());
    QTest::mouseMove(&window, QPoint(250, 100));
    ASSERT_FALSE(label->IsHot());

    for (const std::string& step : c.steps) {
        if (step == "enter")
            QTest::mouseMove(label, label->rect().center());
        else if (step == "leave")
            QTest::mouseMove(&window, QPoint(250, 100));
        else if (step == "normal")
            label->SetNormalColor(kNewNormal);
        else
            FAIL() << "unknown step " << step;
    }
    EXPECT_EQ(TextColour(*label), c.colour);
    EXPECT_EQ(label->font().underline(), c.underline);
    EXPECT_EQ(label->font().bold(), c.bold);  // the bold of the active link stays
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, HotlinkHover,
    ::testing::Values(HoverCase{"AtRest", true, false, {}, kNormal, false},
                      HoverCase{"Hovered", true, false, {"enter"}, kHot, true},
                      HoverCase{"Left", true, false, {"enter", "leave"}, kNormal, false},
                      HoverCase{"BoldLinkLeftKeepsBold", true, true, {"enter", "leave"}, kNormal, false},
                      HoverCase{"DisabledKeepsItsLook", false, false, {"enter"}, kNormal, false},
                      HoverCase{"NormalSetWhileHoveredShowsAtOnce", true, false, {"enter", "normal"}, kNewNormal, true},
                      HoverCase{"NormalSetWhileHoveredThenLeft", true, false, {"enter", "normal", "leave"}, kNewNormal,
                                false},
                      HoverCase{"NormalSetThenHoveredAgain", true, false, {"enter", "normal", "leave", "enter"}, kHot,
                                true},
                      HoverCase{"NormalSetAtRest", true, false, {"normal"}, kNewNormal, false}),
    [](const auto& info) { return std::string(info.param.name); });
