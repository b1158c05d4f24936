/*
 * Wraps pugixml for the settings texts. LoadSettingsText parses from memory and insists on exactly
 * one root element with no stray text, and SaveSettingsText writes UTF-8 with two-space
 * indentation. SettingsStrToInt reads a strict 32-bit decimal, and IsXmlElementName decodes UTF-8
 * to check a name before AppendSettingsElement adds it. Every failure is raised as
 * TSettingsTextError with a readable message.
 */
#include "settings_text.h"

#include <cstdint>
#include <limits>
#include <sstream>

#include "helpers.h"

void LoadSettingsText(pugi::xml_document& doc, const std::string& text)
{
    // Fragment mode keeps stray top-level text, so that it can be refused below: the
    // library alone would drop it, and would take a second root element as well.
    const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_fragment;
    pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(), options, pugi::encoding_auto);
    if (!result)
        throw TSettingsTextError(Format("The settings text is not well-formed XML: %s (at offset %lld).",
                                        result.description(), static_cast<long long>(result.offset)));
    int elements = 0;
    // Declarations, comments and other node kinds at the top level are neither counted nor
    // refused.
    for (pugi::xml_node node = doc.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element)
            ++elements;
        else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
            throw TSettingsTextError("The settings text is not well-formed XML: text outside the root element.");
    }
    if (elements == 0)
        throw TSettingsTextError("The settings text is not well-formed XML: no root element.");
    if (elements > 1)
        throw TSettingsTextError("The settings text is not well-formed XML: more than one root element.");
}

std::string SaveSettingsText(const pugi::xml_document& doc)
{
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

int SettingsStrToInt(const std::string& text)
{
    auto fail = [&text]() { return TSettingsTextError("'" + text + "' is not a valid integer value"); };
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-'))
        negative = text[begin++] == '-';
    if (begin == end)
        throw fail();
    // The negative limit is one larger, so "-2147483648" is accepted while "2147483648" fails.
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int>::min())
                                   : std::numeric_limits<int>::max();
    int64_t value = 0;
    for (size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            throw fail();
        value = value * 10 + (text[i] - '0');
        // Checked after each digit, so value never exceeds ten times the limit plus nine and
        // cannot overflow int64_t.
        if (value > limit)
            throw fail();
    }
    // Negating in int64_t before the cast keeps -2147483648 exact.
    return static_cast<int>(negative ? -value : value);
}

namespace {

// One code point from UTF-8 at pos (advanced); -1 for a byte sequence that is not UTF-8.
long NextCodePoint(const std::string& s, size_t& pos)
{
    // pos must be below s.size() on entry, which the loop in IsXmlElementName ensures.
    const unsigned char lead = static_cast<unsigned char>(s[pos++]);
    if (lead < 0x80)
        return lead;
    int extra;
    long cp;
    // The high bits of the lead byte give the number of continuation bytes, and each of those must
    // start with the bits 10.
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        return -1;
    }
    for (int i = 0; i < extra; ++i) {
        if (pos >= s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80)
            return -1;
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos++]) & 0x3F);
    }
    static const long kMin[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, where a shorter sequence could hold cp, as well as surrogates and
    // values past the Unicode range: C0 80 decodes to 0, below 0x80, so it fails.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    return cp;
}

// The XML name rule, without ":" (these texts use no namespaces).
bool IsNameStartChar(long c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(long c)
{
    return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool IsXmlElementName(const std::string& name)
{
    if (name.empty())
        return false;
    size_t pos = 0;
    bool first = true;
    while (pos < name.size()) {
        const long c = NextCodePoint(name, pos);
        // An invalid byte sequence, or a character not allowed in its position, refuses the whole
        // name.
        if (c < 0 || !(first ? IsNameStartChar(c) : IsNameChar(c)))
            return false;
        first = false;
    }
    return true;
}

pugi::xml_node AppendSettingsElement(pugi::xml_node parent, const std::string& name)
{
    if (!IsXmlElementName(name))
        throw TSettingsTextError("'" + name + "' is not a valid XML element name");
    return parent.append_child(name.c_str());
}

void AppendSettingsValue(pugi::xml_node parent, const char* name, const std::string& text)
{
    // The name is used as given, without the IsXmlElementName check that AppendSettingsElement
    // makes.
    parent.append_child(name).text().set(text.c_str());
}
