/*
 * Matches file names against masks by decoding text and mask into code points, compiling the mask
 * into a list of steps, and walking the text greedily with one back-track point at the last "*".
 * Case is ignored through one table of case ranges: literals are stored lower-cased, and sets test
 * a character together with its lower and upper forms. A byte that is not part of a valid UTF-8
 * character decodes to a value above the Unicode range, so it can match only the same byte.
 * MaskOfName escapes the wildcard characters so that a name matches only itself.
 */
#include "masks.h"

#include <utility>
#include <vector>

#include "helpers.h"

namespace {

// A byte that is no part of a well-formed UTF-8 character becomes a value above every
// character, so that it matches only itself.
constexpr char32_t kLooseByte = 0x110000;

// Rejects overlong forms (below `least`), surrogates and values above 0x10FFFF. A bad or cut-off
// sequence yields kLooseByte + b and moves on by a single byte, so the bytes after it are decoded
// again on their own: "\xC3A" gives 0x1100C3 and then 'A'.
std::u32string Characters(const std::string& text)
{
    std::u32string out;
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        size_t len = 0;
        char32_t c = 0, least = 0;
        if (b < 0x80) {
            out += b;
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2, c = b & 0x1F, least = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, c = b & 0x0F, least = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, c = b & 0x07, least = 0x10000;
        }
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            const unsigned char cont = static_cast<unsigned char>(text[i + k]);
            ok = (cont & 0xC0) == 0x80;
            c = (c << 6) | (cont & 0x3F);
        }
        ok = ok && c >= least && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        if (ok) {
            out += c;
            i += len;
        } else {
            out += kLooseByte + b;
            ++i;
        }
    }
    return out;
}

// Simple one-to-one letter-case pairs. `step` 0: every capital of [first, last] has its
// small letter `delta` further on; step 2: capitals and small letters alternate from
// `first` on.
struct CaseRange {
    char32_t first, last;
    int delta;
    int step;
};

constexpr CaseRange kCaseRanges[] = {
    {U'A', U'Z', 32, 0},
    {0xC0, 0xD6, 32, 0},        {0xD8, 0xDE, 32, 0},        // Latin-1 (not × and ÷)
    {0x100, 0x12F, 1, 2},       {0x132, 0x137, 1, 2},       {0x139, 0x148, 1, 2},
    {0x14A, 0x177, 1, 2},       {0x178, 0x178, 0xFF - 0x178, 0}, {0x179, 0x17E, 1, 2},
    {0x200, 0x21F, 1, 2},       {0x222, 0x233, 1, 2},       // Latin Extended-B
    {0x386, 0x386, 38, 0},      {0x388, 0x38A, 37, 0},      {0x38C, 0x38C, 64, 0},
    {0x38E, 0x38F, 63, 0},      {0x391, 0x3A1, 32, 0},      {0x3A3, 0x3A9, 32, 0},  // Greek
    {0x400, 0x40F, 80, 0},      {0x410, 0x42F, 32, 0},      {0x460, 0x481, 1, 2},
    {0x48A, 0x4BF, 1, 2},                                   // Cyrillic
    {0x1E00, 0x1E95, 1, 2},     {0x1EA0, 0x1EFF, 1, 2},     // Latin Extended Additional
};

// The first range that holds c decides. In a step-2 range an even offset from `first` is a capital
// and gets +1, and an odd offset is already small: 0x100 becomes 0x101, while 0x101 stays. 0x178
// becomes 0xFF through its own delta.
char32_t Lower(char32_t c)
{
    for (const CaseRange& r : kCaseRanges) {
        if (c < r.first || c > r.last)
            continue;
        if (r.step == 0)
            return static_cast<char32_t>(static_cast<int>(c) + r.delta);
        return (c - r.first) % 2 == 0 ? c + 1 : c;
    }
    return c;
}

// Inverts Lower. For step 0, c - delta must fall inside the capital range ('a' - 32 = 'A'). For
// step 2, an odd offset steps back by one.
char32_t Upper(char32_t c)
{
    for (const CaseRange& r : kCaseRanges) {
        const char32_t capital = static_cast<char32_t>(static_cast<int>(c) - r.delta);
        if (r.step == 0 && capital >= r.first && capital <= r.last)
            return capital;
        if (r.step == 2 && c > r.first && c <= r.last && (c - r.first) % 2 == 1)
            return c - 1;
    }
    return c;
}

// AnyRun matches no character by itself; MatchesMask handles it as a back-track point.
struct Step {
    enum Kind { Literal, AnyChar, AnyRun, Set };
    explicit Step(Kind k) : kind(k) {}
    Kind kind;
    char32_t literal = 0;                            // small letter when it has one
    std::vector<std::pair<char32_t, char32_t>> set;  // ranges as written
    bool negate = false;

    bool InSet(char32_t c) const
    {
        for (const auto& [lo, hi] : set)
            if (c >= lo && c <= hi)
                return true;
        return false;
    }
    bool Matches(char32_t c) const
    {
        switch (kind) {
        case Literal: return Lower(c) == literal;
        case AnyChar: return true;
        // Set ranges keep the case they were written in, so both case forms are tried: 'q' matches
        // "[A-Z]" through Upper('q') = 'Q'.
        case Set: return (InSet(c) || InSet(Lower(c)) || InSet(Upper(c))) != negate;
        default: return false;
        }
    }
};

[[noreturn]] void InvalidMask(const std::string& mask, size_t pos)
{
    throw EMaskException(Format("'%s' is an invalid mask at (%zu)", mask.c_str(), pos));
}

// Consecutive "*" collapse into one AnyRun. Inside "[...]", a "-" turns the last single character
// into a range ending at the next character, so "[a-c]" holds the one pair (a, c).
std::vector<Step> Compile(const std::string& maskText)
{
    const std::u32string mask = Characters(maskText);
    std::vector<Step> steps;
    size_t i = 0;
    while (i < mask.size()) {
        char32_t c = mask[i];
        if (c == U'*') {
            if (steps.empty() || steps.back().kind != Step::AnyRun)
                steps.emplace_back(Step::AnyRun);
            ++i;
        } else if (c == U'?') {
            steps.emplace_back(Step::AnyChar);
            ++i;
        } else if (c == U'[') {
            Step s(Step::Set);
            ++i;
            if (i < mask.size() && mask[i] == U'!') {
                s.negate = true;
                ++i;
            }
            while (i < mask.size() && mask[i] != U']') {
                if (mask[i] == U'-') {
                    // A "-" is invalid first in a set, at the end of the mask, or directly before
                    // "]".
                    if (s.set.empty() || i + 1 >= mask.size() || mask[i + 1] == U']')
                        InvalidMask(maskText, i);
                    ++i;
                    s.set.back().second = mask[i];
                } else {
                    s.set.emplace_back(mask[i], mask[i]);
                }
                ++i;
            }
            // An unclosed "[" or an empty "[]" throws. The position reported counts code points,
            // not bytes.
            if (i >= mask.size() || s.set.empty())
                InvalidMask(maskText, i);
            ++i;  // the "]"
            steps.push_back(std::move(s));
        } else {
            Step s(Step::Literal);
            s.literal = Lower(c);
            steps.push_back(std::move(s));
            ++i;
        }
    }
    return steps;
}

}  // namespace

// The mask is compiled again on each call. On a mismatch after a "*", the star takes one more
// character and matching resumes at the step after it. For "ab*c" against "abxc", 'x' fails
// against 'c', the star takes 'x', and 'c' then matches.
bool MatchesMask(const std::string& textBytes, const std::string& mask)
{
    const std::vector<Step> steps = Compile(mask);
    const std::u32string text = Characters(textBytes);
    // Greedy matching with one back-track point for the last "*" seen.
    size_t t = 0, s = 0;
    size_t starStep = std::string::npos, starText = 0;
    while (t < text.size()) {
        if (s < steps.size() && steps[s].kind == Step::AnyRun) {
            starStep = s++;
            starText = t;
        } else if (s < steps.size() && steps[s].Matches(text[t])) {
            ++s;
            ++t;
        } else if (starStep != std::string::npos) {
            s = starStep + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest.
    while (s < steps.size() && steps[s].kind == Step::AnyRun)
        ++s;
    return s == steps.size();
}

// Works on bytes: UTF-8 lead and continuation bytes are never '*', '?' or '['. A "-", "]" or "!"
// outside a set is already literal.
std::string MaskOfName(const std::string& name)
{
    std::string mask;
    for (char c : name) {
        if (c == '*' || c == '?' || c == '[')
            mask += std::string("[") + c + "]";
        else
            mask += c;
    }
    return mask;
}
