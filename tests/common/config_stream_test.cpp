/*
 * Checks a settings stream that stores named integer and string records and finds them by name.
 * Each test writes records through the typed writers, or loads raw bytes with FromBytes, and then
 * reads them back. This ties the byte layout to the reader's rules for case, duplicates, size
 * limits and damaged input.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "config_stream.h"

namespace {

// Encodes v as four bytes, lowest first; for 8 that gives 08 00 00 00, the form the stream uses
// for its header words and integer values.
std::string Le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// Loads raw bytes into a fresh stream, so the readers parse hand-built or cut-down records instead
// of records the writers made.
TConfigStream FromBytes(const std::string& bytes)
{
    TConfigStream s;
    s.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    return s;
}

}  // namespace

TEST(ConfigStream, ContainerSettingsBytes)
{
    TConfigStream s;
    s.WriteInteger("Compress", 1);
    s.WriteInteger("Compresslevel", 6);
    s.WriteInteger("EncryptMode", 0);
    s.WriteInteger("KeyLen", 0);
    s.WriteString("Password", "d47674ac2c7e54972b55dccb0338e717");
    std::string bytes = s.ToString();
    // Each record is a zero word, the name length, the name bytes, a one word, the value length
    // and then the value.
    std::string head = Le32(0) + Le32(8) + "Compress" + Le32(1) + Le32(4) + Le32(1);
    EXPECT_EQ(bytes.substr(0, head.size()), head);
    // Five records with four header words each take 80 bytes. The names add 8+13+11+6+8 = 46 and
    // the values 4×4+32 = 48, for 174 in all, so strings are stored without a terminator.
    EXPECT_EQ(bytes.size(), 4u * (8 + 8 + 4) + (8 + 13 + 11 + 6) + (8 + 8 + 8 + 32));
    EXPECT_EQ(s.ReadInteger("compress", 0), 1) << "names match without regard to case";
    EXPECT_EQ(s.ReadInteger("COMPRESSLEVEL", 0), 6);
    EXPECT_EQ(s.ReadString("password", ""), "d47674ac2c7e54972b55dccb0338e717");
    EXPECT_EQ(s.ReadInteger("Missing", 42), 42);
}

TEST(ConfigStream, LookupRules)
{
    TConfigStream s;
    s.WriteString("Level", "abc");  // not 4 bytes: no integer
    s.WriteInteger("Level", 9);
    s.WriteInteger("Level", 3);  // the first match wins
    s.WriteString("Empty", "");
    // ReadInteger passes over the three-byte record named Level and takes the first four-byte one,
    // while ReadString takes the first match whatever its size.
    EXPECT_EQ(s.ReadInteger("level", -1), 9);
    EXPECT_EQ(s.ReadString("level", "def"), "abc");
    EXPECT_EQ(s.ReadString("empty", "def"), "");
    // The string ends at a zero byte.
    s.WriteRecord("Z", "ab\0cd", 5);
    EXPECT_EQ(s.ReadString("z", ""), "ab");

    TConfigStream empty;
    EXPECT_EQ(empty.ReadInteger("Compress", 7), 7);
    EXPECT_EQ(empty.ReadString("Password", "x"), "x");
}

TEST(ConfigStream, FieldLengthLimits)
{
    for (uint32_t len : {65536u, 65537u}) {
        TConfigStream s;
        s.WriteString("Big", std::string(len, 'v'));  // no zero byte inside or behind it
        s.WriteInteger("After", 5);
        // A value of 65536 bytes is still read; one byte more is refused and the default comes
        // back.
        std::string got = s.ReadString("big", "default");
        if (len == 65536)
            EXPECT_EQ(got, std::string(len, 'v'));
        else
            EXPECT_EQ(got, "default");
        // A record too long ends the search: what follows is not found.
        EXPECT_EQ(s.ReadInteger("after", -1), len == 65536 ? 5 : -1);
    }
    // A name of the full length without a terminator.
    TConfigStream s;
    std::string longName(65536, 'n');
    // The 65536 limit holds for names as well: a name of that length with no zero byte is written
    // and found again.
    s.WriteInteger(longName, 11);
    EXPECT_EQ(s.ReadInteger(longName, 0), 11);
}

TEST(ConfigStream, DamagedEntriesGiveDefaults)
{
    // One intact 21-byte record named A that holds 77. The cuts below stop at byte 13 (inside the
    // value length), at byte 8 (after both name header words) and at byte 5.
    std::string good = Le32(0) + Le32(1) + "A" + Le32(1) + Le32(4) + Le32(77);
    const struct {
        const char* what;
        std::string bytes;
        int32_t expect;
    } cases[] = {
        {"intact", good, 77},
        {"other tags before it", Le32(5) + Le32(1000) + good, 77},
        {"cut in the value", good.substr(0, good.size() - 2), -1},
        {"cut in the value header", good.substr(0, 13), -1},
        {"cut in the name", good.substr(0, 8), -1},
        {"half a header", good.substr(0, 5), -1},
        {"name length too large", Le32(0) + Le32(0xFFFFFFF0u) + "A", -1},
        {"value length too large", Le32(0) + Le32(1) + "A" + Le32(1) + Le32(70000) + Le32(77), -1},
        {"an earlier record then damage", good + Le32(0) + Le32(9) + "x", 77},
    };
    // The lookup uses "a" in lower case, so a match also depends on case-blind names; any record
    // that can't be read in full must give -1, never a partial value.
    for (const auto& c : cases) {
        TConfigStream s = FromBytes(c.bytes);
        EXPECT_EQ(s.ReadInteger("a", -1), c.expect) << c.what;
    }
}
