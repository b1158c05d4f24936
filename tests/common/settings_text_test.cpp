/*
 * Checks that SettingsStrToInt reads decimal text with leading zeros, a sign, surrounding blanks
 * and the full int range, and that text saved by SaveSettingsText begins with an XML declaration
 * and reads back through LoadSettingsText.
 */
#include "settings_text.h"

#include <gtest/gtest.h>

namespace {

struct GoodNumber {
    const char* text;
    int value;
};

// Stable test names: the case's text, never the bytes of its pointer.
void PrintTo(const GoodNumber& n, std::ostream* os)
{
    *os << '"';
    for (const char* p = n.text; *p; ++p)
        *os << (*p == '\n' ? std::string("\\n") : std::string(1, *p));
    *os << "\" -> " << n.value;
}

class SettingsNumbers : public ::testing::TestWithParam<GoodNumber> {};

TEST_P(SettingsNumbers, AreDecimal)
{
    EXPECT_EQ(SettingsStrToInt(GetParam().text), GetParam().value);
}

// The lowest int is written as -2147483647 - 1 because the literal 2147483648 does not fit an int,
// so negating it would give a wider type.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsNumbers,
                         ::testing::Values(GoodNumber{"0", 0}, GoodNumber{"1", 1}, GoodNumber{"007", 7},
                                           GoodNumber{"+5", 5}, GoodNumber{"-12", -12}, GoodNumber{" 3\n", 3},
                                           GoodNumber{"2147483647", 2147483647},
                                           GoodNumber{"-2147483648", -2147483647 - 1}),
                         [](const ::testing::TestParamInfo<GoodNumber>& info) {
                             // Names are Case0 to Case7 by position, since texts such as "+5" or "
                             // 3\n" hold characters a test name cannot.
                             return "Case" + std::to_string(info.index);
                         });

TEST(SettingsText, SavedTextStartsWithTheDeclarationAndReadsBack)
{
    pugi::xml_document doc;
    // The ampersand and angle brackets must be escaped on saving and turned back on loading.
    AppendSettingsValue(doc.append_child("restore"), "dbname", "a & <b>");
    const std::string text = SaveSettingsText(doc);
    // rfind from position 0 only finds a match at 0, so the result is 0 exactly when the text
    // begins with the declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\"", 0), 0u) << text;

    pugi::xml_document again;
    LoadSettingsText(again, text);
    EXPECT_STREQ(again.document_element().child("dbname").text().get(), "a & <b>");
}

}  // namespace
