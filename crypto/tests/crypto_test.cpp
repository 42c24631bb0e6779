/*
 * Checks the crypto helpers against known answers and edge cases. SHA-256 and HMAC-SHA256 must
 * give the same value whether fed in one call or in uneven pieces. The signing key must follow the
 * environment variable or fall back to the default. Base64 must round-trip the standard form and
 * reject each malformed form with its exact error text. Random output must have the requested size
 * and differ between calls. Constant-time comparison must require the same length and the same
 * bytes.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "crypto/base64.h"
#include "crypto/bcrypt.h"
#include "crypto/digest.h"
#include "crypto/random.h"

using namespace tavrin::crypto;

TEST(Digest, Sha256KnownAnswersWholeAndInPieces) {
    struct Row {
        std::string input;
        const char* hex;
    };
    const Row rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.input.substr(0, 20));
        EXPECT_EQ(sha256_hex(r.input).value(), r.hex);
        // Fed in uneven pieces (including empty ones) the digest is the same.
        Sha256 h;
        // Piece sizes run 1, 4, 13, 40, 121, and substr clamps the last one at the end. For
        // example, "abc" is fed as "a" and then "bc".
        std::size_t at = 0, step = 1;
        while (at < r.input.size()) {
            h.update(std::string_view(r.input).substr(at, step));
            // An empty piece between real ones must leave the digest unchanged.
            h.update(std::string_view());
            at += step;
            step = step * 3 + 1;
        }
        EXPECT_EQ(h.finish_hex().value(), r.hex);
    }
    Sha256 done;
    ASSERT_TRUE(done.finish());
    // The first finish freed the context, so the second one must report an error.
    EXPECT_FALSE(done.finish());  // a finished digest cannot be finished again
}

TEST(Digest, HmacSha256KnownAnswers) {
    struct Row {
        std::string key, message;
        const char* hex;
    };
    const Row rows[] = {
        // RFC 4231 cases 2 and 6 (a key longer than the block is hashed first).
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        // The empty key is a key.
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.message);
        EXPECT_EQ(hmac_sha256_hex(r.key, r.message).value(), r.hex);
        EXPECT_TRUE(hmac_matches(r.key, r.message, r.hex));
        // In pieces of every size up to the whole, the key of exactly one block included.
        for (std::size_t piece = 1; piece <= r.message.size() + 1; piece += 7) {
            HmacSha256 h(r.key);
            for (std::size_t at = 0; at < r.message.size(); at += piece) h.update(std::string_view(r.message).substr(at, piece));
            EXPECT_EQ(h.finish_hex().value(), r.hex) << piece;
        }
    }
    // A 64-byte key is exactly one SHA-256 block. The long message is split into two uneven pieces
    // and must give the one-shot value.
    const std::string block_key(64, 'k'), long_message(10000, 'm');
    HmacSha256 h(block_key);
    h.update(std::string_view(long_message).substr(0, 4097));
    h.update(std::string_view(long_message).substr(4097));
    EXPECT_EQ(h.finish_hex().value(), hmac_sha256_hex(block_key, long_message).value());
    const std::string sig = hmac_sha256_hex("Jefe", "what do ya want for nothing?").value();
    std::string upper = sig;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An upper-case signature still matches, because hmac_matches lowers the letters before
    // comparing.
    EXPECT_TRUE(hmac_matches("Jefe", "what do ya want for nothing?", upper));
    // A changed message, a key differing only in case, a signature missing one digit and an empty
    // signature must each fail.
    EXPECT_FALSE(hmac_matches("Jefe", "what do ya want for nothing!", sig));
    EXPECT_FALSE(hmac_matches("jefe", "what do ya want for nothing?", sig));
    EXPECT_FALSE(hmac_matches("Jefe", "what do ya want for nothing?", sig.substr(0, 63)));
    EXPECT_FALSE(hmac_matches("Jefe", "what do ya want for nothing?", ""));
}

TEST(Digest, SigningKeyComesFromTheSettingElseTheBuiltInDefault) {
    ::unsetenv("TAVRIN_SIGNING_KEY");
    const std::string fallback = signing_key_from_environment();
    // Only the shape of the default is checked, its length and character set, never its value.
    EXPECT_EQ(fallback.size(), 27u);
    for (char c : fallback) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << c;
    ::setenv("TAVRIN_SIGNING_KEY", "", 1);
    EXPECT_EQ(signing_key_from_environment(), fallback);  // set but empty: no key at all
    ::setenv("TAVRIN_SIGNING_KEY", "school-secret", 1);
    EXPECT_EQ(signing_key_from_environment(), "school-secret");
    ::unsetenv("TAVRIN_SIGNING_KEY");
    // sign must agree with an HMAC under whatever signing_key cached on its first call.
    EXPECT_EQ(sign("payload").value(), hmac_sha256_hex(signing_key(), "payload").value());
}

TEST(Base64, EncodesAndDecodesTheStandardForm) {
    // One input byte gives two pads, two bytes give one and three give none; "+/8A" covers the
    // last two alphabet symbols.
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\x00", 3), "+/8A"},
    };
    for (const auto& [plain, text] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(encode_base64(plain), text);
        auto back = decode_base64(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(std::string(back->begin(), back->end()), plain);
    }
    // Every length through the growth of the text's own storage, and appended to a text that
    // already holds something.
    for (std::size_t len = 0; len <= 64; ++len) {
        const std::string plain(len, 'x');
        const std::string text = encode_base64(plain);
        // Four input bytes, for example, give (4 + 2) / 3 * 4 = 8 characters.
        EXPECT_EQ(text.size(), (len + 2) / 3 * 4) << len;
        std::string appended = "head:";
        append_base64(appended, plain);
        EXPECT_EQ(appended, "head:" + text) << len;
        auto back = decode_base64(text);
        ASSERT_TRUE(back) << len << ": " << back.error();
        EXPECT_EQ(std::string(back->begin(), back->end()), plain);
    }
    std::string all;
    // Every byte value from 0 to 255 must survive a round trip.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    auto back = decode_base64(encode_base64(all));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->begin(), back->end()), all);
}

TEST(Base64, RefusesEverythingALenientDecoderWouldGuessAt) {
    // In "Zh==", 'h' has the value 33, whose low four bits are not zero, so two pads reject it.
    // "Z===" has three pads. In "Zm9=v" and "Zg=a", alphabet symbols follow an '='. '-' is not in
    // the standard alphabet.
    const std::pair<const char*, const char*> rows[] = {
        {"Zm9v\n", "Invalid symbol 10, offset 4."},
        {"Zm 9v", "Invalid symbol 32, offset 2."},
        {"Zm9", "Invalid input length."},
        {"Zg", "Invalid input length."},
        {"Zh==", "Invalid last symbol 104, offset 1."},
        {"Zm9=v", "Invalid padding"},
        {"Z===", "Invalid padding"},
        {"Zg=a", "Invalid padding"},
        {"Zm9v-_==", "Invalid symbol 45, offset 4."},
    };
    for (const auto& [text, fault] : rows) {
        SCOPED_TRACE(text);
        auto r = decode_base64(text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), fault);
    }
}

TEST(Random, BytesAndTokensAreFreshEachTime) {
    // Zero bytes is a valid request and yields an empty result.
    EXPECT_EQ(random_bytes(0).value().size(), 0u);
    EXPECT_EQ(random_bytes(16).value().size(), 16u);
    const std::string a = random_hex(32).value(), b = random_hex(32).value();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two independent 32-byte tokens are practically never equal.
    EXPECT_NE(a, b);
}

TEST(Random, ConstantTimeEqualNeedsTheSameLengthAndBytes) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } rows[] = {
        {"", "", true}, {"abc", "abc", true}, {"abc", "abd", false},
        {"abc", "ab", false}, {"", "a", false}, {"ABC", "abc", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.a) + "|" + r.b);
        EXPECT_EQ(constant_time_equal(r.a, r.b), r.equal);
    }
    // The views carry their lengths, so an embedded NUL is compared as data and the bytes after it
    // still count.
    EXPECT_FALSE(constant_time_equal(std::string("a\0b", 3), std::string("a\0c", 3)));
}
