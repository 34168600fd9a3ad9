// Signature verification against signatures made by Debian's minisign tool.
#include <gtest/gtest.h>

#include "support/support.hpp"
#include "update/base64.hpp"
#include "update/minisign.hpp"
#include "update/update_support.hpp"

namespace lunvar::update {
namespace {

using test::from_base64;
using test::to_base64;

// Checks that a release passes only with a signature the release key made over exactly its bytes,
// and that malformed signatures, keys and Base64 are refused with a fitting message. The fixture
// signs one payload three ways, once for the suite; the tests then split those texts with
// lines_of, change a part and rebuild them with join_lines. From there check wraps the text in
// Base64 and gives it to verify_release together with the release key. Spans from bytes_of borrow
// their string, which has to outlive the call.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The lines of a minisign text, without their line breaks.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // Without a further line break `end` is npos, and the oversized count is cut down to the
        // rest of the text.
        lines.push_back(text.substr(start, end - start));
        // A final line break opens no new line: "a\nb" and "a\nb\n" both give two lines.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Ends every line with a break, the last one included, so it restores a text from lines_of only if
// that text ended with one.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

// The tests share these values and alter copies of them, since a change in place would reach the
// tests that run later.
class MinisignTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new test::TempDir;
        s_key = new test::SigningKey(test::make_signing_key(s_dir->path(), "release"));
        s_other = new test::SigningKey(test::make_signing_key(s_dir->path(), "other"));
        s_data = new std::string("MZ installer bytes\n");
        // The payload is 19 + 5000 = 5019 bytes. As 31 is odd, i * 31 runs through all 256 byte
        // values, so zeros and line breaks are part of the signed data.
        for (int i = 0; i < 5000; ++i) *s_data += static_cast<char>(i * 31);
        const auto file = *s_dir / "installer.exe";
        test::write_file(file, *s_data);
        // The same bytes are signed three ways: prehashed and legacy by the release key, and once
        // by a second key. A difference in outcome therefore comes from the signature and not from
        // the data.
        s_prehashed = new std::string(test::sign_file(*s_key, file));
        s_legacy = new std::string(test::sign_file(*s_key, file, {.legacy = true}));
        s_by_other = new std::string(test::sign_file(*s_other, file));
    }
    static void TearDownTestSuite() {
        delete s_by_other;
        delete s_legacy;
        delete s_prehashed;
        delete s_data;
        delete s_other;
        delete s_key;
        delete s_dir;
    }

    // Keeps the public key fixed, so a test varies just the signature text or the data. Without
    // `data` the text is checked against the bytes that were signed.
    static std::expected<void, std::string> check(const std::string& signature_text,
                                                  const std::string& data = *s_data) {
        return verify_release(s_key->public_base64, to_base64(signature_text), bytes_of(data));
    }

    static inline test::TempDir* s_dir;
    static inline test::SigningKey* s_key;
    static inline test::SigningKey* s_other;
    static inline std::string* s_data;
    static inline std::string* s_prehashed;
    static inline std::string* s_legacy;
    static inline std::string* s_by_other;
};

TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignaturesOfTheReleaseKey) {
    // The second line decodes to two algorithm letters, the key id and the signature. Checking the
    // letters first makes sure that the two texts really are of different kinds, or the test would
    // check one kind twice.
    ASSERT_EQ(from_base64(lines_of(*s_prehashed)[1]).substr(0, 2), "ED");
    ASSERT_EQ(from_base64(lines_of(*s_legacy)[1]).substr(0, 2), "Ed");
    EXPECT_TRUE(check(*s_prehashed).has_value()) << check(*s_prehashed).error();
    EXPECT_TRUE(check(*s_legacy).has_value()) << check(*s_legacy).error();
    // Files written on Windows end their lines with CR LF; the signature itself is the same.
    std::string crlf;
    // lines_of has already removed the LF, so each line gets exactly one CR LF.
    for (const auto& line : lines_of(*s_prehashed)) crlf += line + "\r\n";
    EXPECT_TRUE(check(crlf).has_value());
    // The final line break is optional.
    EXPECT_TRUE(check(s_prehashed->substr(0, s_prehashed->size() - 1)).has_value());
}

TEST_F(MinisignTest, RefusesAnotherKeysSignatureAndAlteredData) {
    // The key id differs, so the message speaks of another key and not of data that do not match.
    EXPECT_EQ(check(*s_by_other).error(),
              "Falha na verificação da assinatura do instalador: a assinatura foi feita com outra chave");

    // The other key's signature relabelled with the release key's id still does not verify.
    auto relabelled = lines_of(*s_by_other);
    auto raw = from_base64(relabelled[1]);
    // Bytes 2 to 9 hold the key id. With the release key's id copied in, the signature gets past
    // the comparison of ids and has to fail in the cryptographic check.
    raw.replace(2, 8, from_base64(lines_of(*s_prehashed)[1]).substr(2, 8));
    relabelled[1] = to_base64(raw);
    EXPECT_EQ(check(join_lines(relabelled)).error(),
              "Falha na verificação da assinatura do instalador: a assinatura não confere com os dados");

    for (const auto* signature : {s_prehashed, s_legacy}) {
        // First, middle and last byte: positions 0, 2509 and 5018 of the 5019. One flipped bit at
        // each must be enough.
        for (const std::size_t at : {std::size_t{0}, s_data->size() / 2, s_data->size() - 1}) {
            auto altered = *s_data;
            altered[at] = static_cast<char>(altered[at] ^ 0x01);
            EXPECT_FALSE(check(*signature, altered).has_value()) << "byte " << at;
        }
        // The length counts too: one byte more at the end, or the first one missing, is refused.
        EXPECT_FALSE(check(*signature, *s_data + "x").has_value());
        EXPECT_FALSE(check(*signature, s_data->substr(1)).has_value());
    }
}

TEST_F(MinisignTest, RefusesAnEditedTrustedComment) {
    auto lines = lines_of(*s_prehashed);
    // The new line keeps its prefix and is well formed, so it is left to the global signature,
    // which covers the trusted comment, to refuse it.
    lines[2] = "trusted comment: timestamp:1765800000\tfile:other";
    EXPECT_EQ(check(join_lines(lines)).error(),
              "Falha na verificação da assinatura do instalador: a assinatura global não confere com o comentário "
              "confiável");
    // The untrusted comment is not signed: editing it changes nothing.
    lines = lines_of(*s_prehashed);
    lines[0] = "untrusted comment: anything at all";
    EXPECT_TRUE(check(join_lines(lines)).has_value());
}

TEST_F(MinisignTest, RefusesASwappedAlgorithm) {
    // "ED" read as "Ed" (and back) makes the signature cover the wrong message.
    for (const auto* signature : {s_prehashed, s_legacy}) {
        auto lines = lines_of(*signature);
        auto raw = from_base64(lines[1]);
        // Only the letter's case changes. The algorithm is still a known one and the key id still
        // fits, so the error is a mismatch with the data and not a malformed text.
        raw[1] = raw[1] == 'D' ? 'd' : 'D';
        lines[1] = to_base64(raw);
        EXPECT_EQ(check(join_lines(lines)).error(),
                  "Falha na verificação da assinatura do instalador: a assinatura não confere com os dados");
    }
    auto lines = lines_of(*s_prehashed);
    auto raw = from_base64(lines[1]);
    // "XD" names no known algorithm, so this counts as an invalid signature text and is refused as
    // such.
    raw[0] = 'X';
    lines[1] = to_base64(raw);
    EXPECT_EQ(check(join_lines(lines)).error(),
              "Assinatura do instalador inválida: algoritmo de assinatura desconhecido");
}

TEST_F(MinisignTest, RefusesMalformedSignatureTexts) {
    const auto good = lines_of(*s_prehashed);
    // Copies the good text and replaces one of its four lines: 0 is the untrusted comment, 1 the
    // signature, 2 the trusted comment, 3 the global signature.
    auto with_line = [&](std::size_t index, const std::string& value) {
        auto lines = good;
        lines[index] = value;
        return join_lines(lines);
    };
    // The offsets are prefix lengths: 19 for "untrusted comment: " and 17 for "trusted comment: ".
    // Cutting four characters takes off a whole Base64 group, so the line still decodes but is too
    // short: the signature drops from 74 bytes to 72, the global one from 64 to 63.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"signature line cut short", with_line(1, good[1].substr(0, good[1].size() - 4))},
        {"signature with a byte added", with_line(1, to_base64(from_base64(good[1]) + "x"))},
        {"signature not Base64", with_line(1, "!" + good[1].substr(1))},
        {"signature with a blank inside", with_line(1, good[1].substr(0, 8) + " " + good[1].substr(8))},
        {"global signature cut short", with_line(3, good[3].substr(0, good[3].size() - 4))},
        {"global signature not Base64", with_line(3, good[3].substr(0, 10) + "*" + good[3].substr(11))},
        {"untrusted prefix misspelt", with_line(0, "untrusted comment:" + good[0].substr(19))},
        {"untrusted prefix in capitals", with_line(0, "Untrusted comment: " + good[0].substr(19))},
        {"trusted prefix missing", with_line(2, good[2].substr(17))},
        {"trusted prefix misspelt", with_line(2, "trusted_comment: " + good[2].substr(17))},
        {"three lines", good[0] + "\n" + good[1] + "\n" + good[2] + "\n"},
        {"five lines", *s_prehashed + "extra\n"},
        {"empty line between", good[0] + "\n\n" + good[1] + "\n" + good[2] + "\n" + good[3] + "\n"},
        {"empty", ""},
        {"not UTF-8", with_line(0, "untrusted comment: \xff\xfe")},
    };
    for (const auto& [name, text] : cases) {
        const auto result = check(text);
        ASSERT_FALSE(result.has_value()) << name;
        // The detail after the prefix differs from case to case. The prefix sets a malformed text
        // apart from a well-formed one that fails verification.
        EXPECT_TRUE(result.error().starts_with("Assinatura do instalador inválida: "))
            << name << ": " << result.error();
    }
    // The signature field itself must be canonical Base64 of the file.
    const auto b64 = to_base64(*s_prehashed);
    // Without its last character the length is no longer a multiple of four. The other three
    // contain white space, which a lenient decoder would skip.
    for (const auto& field :
         {b64.substr(0, b64.size() - 1), b64 + "\n", " " + b64, b64.substr(0, 40) + "\n" + b64.substr(40)}) {
        EXPECT_EQ(verify_release(s_key->public_base64, field, bytes_of(*s_data)).error(),
                  "Assinatura do instalador inválida: o texto não é Base64");
    }
}

TEST_F(MinisignTest, RefusesMalformedPublicKeys) {
    const auto good = lines_of(s_key->public_text);
    // Holds 42 bytes: two for the algorithm, eight for the key id and 32 for the key. The 41 and
    // 43 byte cases sit right beside that length.
    const auto raw = from_base64(good[1]);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"41 bytes", good[0] + "\n" + to_base64(raw.substr(0, 41)) + "\n"},
        {"43 bytes", good[0] + "\n" + to_base64(raw + "x") + "\n"},
        {"not an Ed25519 key", good[0] + "\n" + to_base64("eD" + raw.substr(2)) + "\n"},
        {"no comment line", good[1] + "\n"},
        {"comment prefix missing", good[0].substr(19) + "\n" + good[1] + "\n"},
        {"key not Base64", good[0] + "\n" + good[1].substr(0, 20) + "%" + good[1].substr(21) + "\n"},
        {"three lines", s_key->public_text + good[1] + "\n"},
    };
    for (const auto& [name, text] : cases) {
        // The signature and the data are good in every row, so the key is the one thing left to
        // refuse.
        const auto result = verify_release(to_base64(text), to_base64(*s_prehashed), bytes_of(*s_data));
        ASSERT_FALSE(result.has_value()) << name;
        EXPECT_TRUE(result.error().starts_with("Chave pública do atualizador inválida: "))
            << name << ": " << result.error();
    }
    EXPECT_EQ(verify_release("", to_base64(*s_prehashed), bytes_of(*s_data)).error(),
              "Chave pública do atualizador inválida: o texto não tem as duas linhas de uma chave minisign");
    // The key setting is Base64 of the whole two-line text. Given unwrapped, the text has blanks
    // and line breaks that Base64 does not allow.
    EXPECT_EQ(verify_release(s_key->public_text, to_base64(*s_prehashed), bytes_of(*s_data)).error(),
              "Chave pública do atualizador inválida: o texto não é Base64");
}

TEST(Base64, DecodesOnlyCanonicalStandardBase64) {
    // "TQ==" carries the 8 bits of "M" and 4 spare zero bits. "TR==" has the same 8 bits but spare
    // bits 0001, so accepting it would give one value two spellings.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"", std::string()},
        {"TQ==", std::string("M")},
        {"TWE=", std::string("Ma")},
        {"TWFu", std::string("Man")},
        {"+/+/", std::string("\xfb\xff\xbf")},
        {"TR==", std::nullopt},  // non-zero bits under the padding
        {"TWF=", std::nullopt},
        {"TQ", std::nullopt},  // padding missing
        {"TQ=", std::nullopt},
        {"TQ===", std::nullopt},
        {"T===", std::nullopt},
        {"TQ==TQ==", std::nullopt},  // padding in the middle
        {"-_-_", std::nullopt},      // the URL alphabet
        {"TW u", std::nullopt},
        {"TWFu\n", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto decoded = base64_decode(text);
        // Presence is compared first and ends the test on a mismatch, so `decoded` holds a value
        // wherever it is read below.
        ASSERT_EQ(decoded.has_value(), expected.has_value()) << "'" << text << "'";
        if (expected) {
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *expected) << text;
        }
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Lengths 256 down to 252 leave remainders 1, 0, 2, 1 and 0 when divided by three, which
    // covers two padding signs, none and one.
    for (std::size_t n = 0; n < 5; ++n) EXPECT_EQ(from_base64(to_base64(all.substr(n))), all.substr(n));
}

}  // namespace
}  // namespace lunvar::update
