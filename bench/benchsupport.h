#pragma once
#include <cstdlib>
#include <string>

// Small helpers the benchmarks share.

inline std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A word for /bin/sh: in single quotes, each ' written as '\''.
inline std::string ShellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}
