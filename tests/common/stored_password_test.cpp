/*
 * Checks how passwords are stored as text: EncryptPassword gives a list of decimal 32-bit numbers
 * and DecryptPassword turns them back, with the key taken from PasswordKey in the security section
 * when that holds 64 hex digits. Lengths on both sides of a block edge, a text made outside the
 * program, separators, malformed input, cutting of long passwords and the key setting are each
 * covered.
 */
#include <string>

#include <gtest/gtest.h>

#include "helpers.h"
#include "ini_file.h"
#include "stored_password.h"
#include "test_support.h"

class StoredPasswordTest : public DataFolderTest {};

TEST_F(StoredPasswordTest, RoundTripsEveryLengthTheBlockHolds)
{
    // The lengths sit on both sides of the 16-byte AES block edge, up to 31.
    for (size_t len : {0u, 1u, 15u, 16u, 20u, 31u}) {
        std::string password;
        for (size_t i = 0; i < len; ++i)
            password += static_cast<char>('!' + (i * 7) % 90);
        std::string stored = EncryptPassword(password);
        // An empty password is stored as an empty text, and only then is the stored text empty.
        EXPECT_EQ(stored.empty(), len == 0);
        EXPECT_EQ(DecryptPassword(stored), password) << len;
    }
    // 8-bit text passes as bytes.
    EXPECT_EQ(DecryptPassword(EncryptPassword("p\xc3\xa4ss")), "p\xc3\xa4ss");
}

TEST_F(StoredPasswordTest, FixedTextPinsTheWordOrder)
{
    // Made independently (openssl enc -aes-256-ecb -nopad) from the default key; the
    // sixth number is word 6 and the seventh word 5.
    const std::string stored =
        "2994856778 784776177 317536415 37275749 496043619 439834124 239538579 760864306";
    EXPECT_EQ(EncryptPassword("Twenty-char-secret!!"), stored);
    EXPECT_EQ(DecryptPassword(stored), "Twenty-char-secret!!");
    // The other order breaks the second block.
    const std::string swapped =
        "2994856778 784776177 317536415 37275749 496043619 239538579 439834124 760864306";
    EXPECT_NE(DecryptPassword(swapped), "Twenty-char-secret!!");
    // Swapping words 6 and 7 leaves the first four numbers alone, so the first 16 characters still
    // decrypt.
    EXPECT_EQ(DecryptPassword(swapped).substr(0, 16), "Twenty-char-secr");

    // Runs of blanks and tabs count as one separator.
    EXPECT_EQ(DecryptPassword("  2994856778\t784776177   317536415 37275749\t\t496043619 439834124 "
                              "239538579 760864306"),
              "Twenty-char-secret!!");
}

TEST_F(StoredPasswordTest, MalformedTextsGiveNothing)
{
    // Each text fails a different check: too few numbers, letters, a trailing non-number, commas
    // as separators, a sign, 4294967296 which is one past the largest 32-bit value, and a number
    // past 64 bits; each gives an empty string rather than an exception.
    for (const char* text : {
             "",
             "1 2 3",
             "a b c d e f g h",
             "1 2 3 4 5 6 7 x",
             "1,2,3,4,5,6,7,8",
             "-1 2 3 4 5 6 7 8",
             "4294967296 2 3 4 5 6 7 8",
             "99999999999999999999 2 3 4 5 6 7 8",
         })
        EXPECT_EQ(DecryptPassword(text), "") << text;
}

TEST_F(StoredPasswordTest, LongerPasswordsAreCutToTheBlock)
{
    std::string longer(40, 'k');
    // A 40-character password comes back as only its first kMaxStoredPasswordLength characters.
    EXPECT_EQ(DecryptPassword(EncryptPassword(longer)), std::string(kMaxStoredPasswordLength, 'k'));
}

TEST_F(StoredPasswordTest, KeyComesFromTheSharedSetting)
{
    std::string withDefault = EncryptPassword("secret");
    // The setting is written after one encryption and seen by the next, so the key is looked up on
    // each call rather than kept.
    TIniFile ini(DataDir() + "Vandrel.ini");
    ini.WriteString("security", "PasswordKey", std::string(64, 'a'));
    std::string withSetting = EncryptPassword("secret");
    EXPECT_NE(withSetting, withDefault);
    EXPECT_EQ(DecryptPassword(withSetting), "secret");
    TStoredPasswordKey key;
    // Sixty-four 'a' digits read as hex give 32 bytes of 0xAA.
    key.fill(0xAA);
    EXPECT_EQ(StoredPasswordKey(), key);

    // A value that is not 64 hex digits leaves the built-in key in force.
    ini.WriteString("security", "PasswordKey", "not a key");
    EXPECT_EQ(StoredPasswordKey(), DefaultStoredPasswordKey());
    EXPECT_EQ(EncryptPassword("secret"), withDefault);
}
