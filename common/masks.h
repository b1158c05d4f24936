#pragma once
#include <stdexcept>
#include <string>

// A file-name mask that is not well formed (an unclosed "[", an empty set, a range
// without a start).
class EMaskException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// File-name mask matching: "*" any run of characters, "?" one character, "[...]" one
// character of a set ("a-z" ranges, "!" first negates). Text and mask are UTF-8 and are
// matched character by character (a byte that is no part of a character counts as one).
// Letter case is always ignored: ASCII, Latin (Ü/ü, Ø/ø, Ő/ő, Ÿ/ÿ), Greek and Cyrillic
// letters. Throws EMaskException for a malformed mask.
bool MatchesMask(const std::string& text, const std::string& mask);

// A mask that matches exactly the name (letter case aside, as every mask): "*", "?" and
// "[" are written as one-character sets.
std::string MaskOfName(const std::string& name);
