// The restore's reading of SQL scripts on any bytes, with the first byte choosing the
// target session: read whole and read a byte at a time it comes to the same result, and
// whatever it names lies inside the script.
#include <cstdint>
#include <cstdlib>
#include <cstddef>
#include <memory>
#include <string>

#include "script_database_statements.h"

namespace {

// Feeds the script to a new scanner in pieces of `piece` bytes, the last one shorter, then calls
// Finish. With piece n + 1 the script goes in one call, and an empty script makes no Scan call at
// all.
std::unique_ptr<TScriptDatabaseStatements> Read(const TScriptSessionStart& start, const char* script, size_t n,
                                                size_t piece)
{
    auto scan = std::make_unique<TScriptDatabaseStatements>(start);
    for (size_t i = 0; i < n; i += piece)
        scan->Scan(script + i, n - i < piece ? n - i : piece);
    scan->Finish();
    return scan;
}

// Compares everything a scan reports: the refusal and its offset, the left-out ranges, the created
// charset, and each statement's kind, range, name and name range.
bool Same(const TScriptDatabaseStatements& a, const TScriptDatabaseStatements& b)
{
    if (a.Refused() != b.Refused() || a.Refusal().offset != b.Refusal().offset ||
        a.Statements().size() != b.Statements().size() || a.LeftOut() != b.LeftOut() ||
        a.CreatedCharset().charset != b.CreatedCharset().charset ||
        a.CreatedCharset().collation != b.CreatedCharset().collation)
        return false;
    for (size_t i = 0; i < a.Statements().size(); ++i) {
        const auto& x = a.Statements()[i];
        const auto& y = b.Statements()[i];
        if (x.kind != y.kind || x.begin != y.begin || x.end != y.end || x.name != y.name ||
            x.nameBegin != y.nameBegin || x.nameEnd != y.nameEnd)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte sets the session: bit 0 MariaDB, bit 1 the version, bit 2
    // NO_BACKSLASH_ESCAPES, bit 3 ANSI_QUOTES, and the high four bits modulo 5 the client charset.
    // For example, 0x35 gives MariaDB, the other version, NO_BACKSLASH_ESCAPES and charset 3.
    TScriptSessionStart start;
    start.mariadb = (data[0] & 1) != 0;
    start.version = (data[0] & 2) ? 101119 : 80036;
    start.sqlModeKnown = true;
    start.sqlMode = (data[0] & 4) ? "NO_BACKSLASH_ESCAPES" : "";
    if (data[0] & 8)
        start.sqlMode += ",ANSI_QUOTES";
    start.client = static_cast<TScriptCharset>((data[0] >> 4) % 5);
    const char* script = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;

    const auto read = Read(start, script, n, n + 1);
    const TScriptDatabaseStatements& whole = *read;
    // Reading whole, one byte at a time and 7 bytes at a time must agree, which tests the state
    // carried across piece boundaries.
    if (!Same(whole, *Read(start, script, n, 1)) || !Same(whole, *Read(start, script, n, 7)))
        std::abort();
    const auto end = static_cast<int64_t>(n);
    // Every reported offset must lie between 0 and n, the script's length without its first byte.
    if (whole.Refused() && (whole.Refusal().offset < 0 || whole.Refusal().offset > end))
        std::abort();
    for (const auto& st : whole.Statements())
        if (st.begin < 0 || st.begin > st.end || st.end > end || st.nameEnd > end)
            std::abort();
    for (const auto& cut : whole.LeftOut())
        if (cut.first < 0 || cut.first > cut.second || cut.second > end)
            std::abort();
    if (!whole.Refused()) {
        // Rewriting to the one-letter target name "t" must never make the output longer than the
        // script.
        TScriptTargetRewriter rewriter(whole, "t");
        std::string out;
        rewriter.Rewrite(script, n, out);
        if (out.size() > n)
            std::abort();
    }
    return 0;
}
