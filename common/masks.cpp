#include "masks.h"

#include <bitset>
#include <vector>

#include "helpers.h"

namespace {

// Letter case is folded unless the names compared keep it apart.
unsigned char Up(char c, bool foldCase)
{
    unsigned char u = static_cast<unsigned char>(c);
    return (foldCase && u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

struct Step {
    enum Kind { Literal, AnyChar, AnyRun, Set };
    explicit Step(Kind k) : kind(k) {}
    Kind kind;
    unsigned char literal = 0;
    std::bitset<256> set;
    bool negate = false;
};

[[noreturn]] void InvalidMask(const std::string& mask, size_t pos)
{
    throw EMaskException(Format("'%s' is an invalid mask at (%zu)", mask.c_str(), pos));
}

std::vector<Step> Compile(const std::string& mask, bool foldCase)
{
    std::vector<Step> steps;
    size_t i = 0;
    while (i < mask.size()) {
        char c = mask[i];
        if (c == '*') {
            if (steps.empty() || steps.back().kind != Step::AnyRun)
                steps.emplace_back(Step::AnyRun);
            ++i;
        } else if (c == '?') {
            steps.emplace_back(Step::AnyChar);
            ++i;
        } else if (c == '[') {
            Step s(Step::Set);
            ++i;
            if (i < mask.size() && mask[i] == '!') {
                s.negate = true;
                ++i;
            }
            int last = -1;
            while (i < mask.size() && mask[i] != ']') {
                if (mask[i] == '-') {
                    if (last < 0 || i + 1 >= mask.size() || mask[i + 1] == ']')
                        InvalidMask(mask, i);
                    ++i;
                    for (int ch = last; ch <= Up(mask[i], foldCase); ++ch)
                        s.set.set(static_cast<size_t>(ch));
                } else {
                    last = Up(mask[i], foldCase);
                    s.set.set(static_cast<size_t>(last));
                }
                ++i;
            }
            if (i >= mask.size() || s.set.none())
                InvalidMask(mask, i);
            ++i;  // the "]"
            steps.push_back(s);
        } else {
            Step s(Step::Literal);
            s.literal = Up(c, foldCase);
            steps.push_back(s);
            ++i;
        }
    }
    return steps;
}

bool StepMatches(const Step& s, char c, bool foldCase)
{
    switch (s.kind) {
    case Step::Literal: return Up(c, foldCase) == s.literal;
    case Step::AnyChar: return true;
    case Step::Set: return s.set.test(Up(c, foldCase)) != s.negate;
    default: return false;
    }
}

}  // namespace

bool MatchesMask(const std::string& text, const std::string& mask, bool ignoreCase)
{
    std::vector<Step> steps = Compile(mask, ignoreCase);
    // Greedy matching with one back-track point for the last "*" seen.
    size_t t = 0, s = 0;
    size_t starStep = std::string::npos, starText = 0;
    while (t < text.size()) {
        if (s < steps.size() && steps[s].kind == Step::AnyRun) {
            starStep = s++;
            starText = t;
        } else if (s < steps.size() && StepMatches(steps[s], text[t], ignoreCase)) {
            ++s;
            ++t;
        } else if (starStep != std::string::npos) {
            s = starStep + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (s < steps.size() && steps[s].kind == Step::AnyRun)
        ++s;
    return s == steps.size();
}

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
