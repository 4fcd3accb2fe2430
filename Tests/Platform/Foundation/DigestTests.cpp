/*
 * Checks the digest, HMAC and Base64 helpers against fixed expected values. Raw digests are
 * compared through hexString, so a fault there shows up in the digest and HMAC tests too. Base64
 * is run in both directions, then given malformed text. The last test needs a process of its own,
 * because what it checks happens during exit.
 */
#include "Platform/Foundation/Digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

TEST(Digest, KnownVectors)
{
    struct Case {
        std::string input, md5, sha1;
    } cases[] = {
        { "", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d" },
        { "The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
            "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(md5String(c.input), c.md5);
        EXPECT_EQ(sha1String(c.input), c.sha1);
        // The raw form is 16 bytes, half of the 32 hex digits md5String returns.
        EXPECT_EQ(md5Digest(c.input).length(), 16u);
        EXPECT_EQ(hexString(sha1Digest(c.input)), c.sha1);
    }
    // The escapes are the UTF-8 bytes of the two characters, three each, so text is hashed as its
    // UTF-8 bytes.
    EXPECT_EQ(md5String("张三"), hexString(md5Digest("\xE5\xBC\xA0\xE4\xB8\x89")));
}

TEST(Digest, HMACVectors)
{
    // RFC 2202 / RFC 4231 test case 2 and the well-known "quick brown fox" vectors.
    struct Case {
        DigestAlgorithm algorithm;
        // Lower-case hex, so the length follows the algorithm: 32 digits for MD5, 40 for SHA1, 64
        // for SHA256.
        std::string key, data, expected;
    } cases[] = {
        { DigestAlgorithm::MD5, "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738" },
        { DigestAlgorithm::SHA1, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79" },
        { DigestAlgorithm::SHA256, "Jefe", "what do ya want for nothing?",
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
        { DigestAlgorithm::SHA1, "key", "The quick brown fox jumps over the lazy dog",
            "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9" },
        { DigestAlgorithm::MD5, "", "", "74e6f7298a9c2d168935f58c001bad88" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexString(hmac(c.algorithm, c.key, c.data)), c.expected) << c.key;
}

TEST(Digest, Base64BothWays)
{
    // The last case covers a leading NUL, kept by the explicit length 3, and both symbols: 00 FF
    // FE splits into the six-bit values 0, 15, 63, 62, giving "AP/+".
    struct Case {
        std::string raw, encoded;
    } cases[] = { { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" }, { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" }, { "foobar", "Zm9vYmFy" }, { std::string("\0\xff\xfe", 3), "AP/+" } };
    for (const auto& c : cases) {
        EXPECT_EQ(base64EncodedString(Data::fromString(c.raw)), c.encoded);
        auto back = dataFromBase64EncodedString(c.encoded);
        // Stops the test here, since the next line dereferences the result.
        ASSERT_TRUE(back) << c.encoded;
        EXPECT_EQ(back->toString(), c.raw);
    }
    EXPECT_EQ(dataFromBase64EncodedString("Zm9vYg")->toString(), "foob") << "padding may be left out";
    // In order: a character outside the alphabet, a lone character holding only six bits, too much
    // padding, data after padding, and a space.
    for (const char* bad : { "Zm9v!", "Z", "Zm9vY===", "Zg==Zg==", "Zm 9v" })
        EXPECT_FALSE(dataFromBase64EncodedString(bad)) << bad;
    // Passing true skips the space and newline; the same space is refused above without it.
    EXPECT_EQ(dataFromBase64EncodedString("Zm 9v\nYmFy", true)->toString(), "foobar");
}

// Threads that live until exit may still hash or read TLS while exit handlers run: the crypto
// library must still work in an exit handler registered before its first use (its own clean-up,
// registered at first use, would otherwise run first and free what that thread needs).
TEST(Digest, CryptoStillWorksInExitHandlers)
{
    EXPECT_EXIT(
        {
            std::atexit([] {
                bool right = hexString(digest(DigestAlgorithm::SHA256, "abc"))
                    == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
                // _Exit does not flush stdio buffers, so they are written out first.
                std::fflush(nullptr);
                // Status 3 replaces the 0 the test expects; otherwise the exit already under way
                // finishes with 0.
                if (!right)
                    std::_Exit(3);
            });
            (void)digest(DigestAlgorithm::SHA256, "first use");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
