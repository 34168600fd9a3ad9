/*
 * Reads minisign keys and signatures from text and checks Ed25519 signatures over data and over
 * the trusted comment. The parsers turn text into fixed-size fields, which both the one-shot check
 * and the streaming class then use. The streaming class is created from Base64 settings, fed the
 * data in order and finished once for the verdict. Its state settles at creation whether the data
 * is hashed as it arrives or kept whole. Failures come back as Portuguese texts, to which the
 * streaming class adds its own context.
 */
#include "update/minisign.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "config.hpp"
#include "text/text.hpp"
#include "update/base64.hpp"

namespace lunvar::update {

namespace {

// The blank after the colon is part of each prefix, so a line that lacks it is refused and the
// comment text starts right behind it.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Splits a minisign text into its lines. Each line ends with "\n" (or "\r\n", as files
// written on Windows have); the final line break may be missing. An empty line anywhere,
// or more or fewer lines than expected, makes the text malformed.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text, std::size_t expected) {
    // The views point into `text`, so they hold only as long as the caller's buffer does.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without the npos case, end + 1 would wrap to 0 and the last line would be read forever.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Just one "\r" is dropped. A line such as "a\r\r\n" keeps a second one and is refused by
        // the next check, as is a "\r" in mid-line.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.find('\r') != std::string_view::npos) return std::nullopt;
        lines.push_back(line);
    }
    // "a\nb\n" counts as two lines: after the last break nothing is left, so the loop ends without
    // adding an empty third.
    if (lines.size() != expected) return std::nullopt;
    return lines;
}

// Takes as many bytes as the destination holds, without a bounds check. Callers must first make
// sure that `in` has at least offset + N bytes, which is why the parsers compare the decoded size
// exactly before copying.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& in, std::size_t offset) {
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

// Lets unique_ptr give OpenSSL's handles back through their own free functions, so the early
// returns below need no cleanup.
struct PkeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// A setup failure and a signature that does not match both give false, so callers report either
// one as a mismatch.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 64>& signature,
                    std::span<const std::uint8_t> message) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    // The digest type stays null because Ed25519 does its own hashing and OpenSSL refuses a
    // separate digest for it.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // Only 1 means a match. OpenSSL gives 0 for a mismatch and may give a negative value for other
    // errors, which a plain truth test would take for success.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// Gives none when OpenSSL cannot supply the algorithm. The length is compared as well because the
// array is handed on as a full 64-byte digest.
std::optional<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1 ||
        length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

// The global signature, over the signature and the trusted comment.
std::expected<void, std::string> verify_global(const MinisignPublicKey& key, const MinisignSignature& signature) {
    // The signed message is the 64 raw signature bytes followed by the comment without its prefix
    // or line break, so a 30-byte comment makes 94 bytes. This ties the comment to that one
    // signature: it cannot be moved to another.
    std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_verify(key.key, signature.global_signature, global_message)) {
        return std::unexpected(std::string("a assinatura global não confere com o comentário confiável"));
    }
    return {};
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view text) {
    // Decoded as UTF-8 before parsing: bytes that are not UTF-8 make the field malformed.
    if (!text::is_utf8(text)) return std::unexpected(std::string("o texto não é UTF-8"));
    const auto lines = split_lines(text, 2);
    if (!lines) return std::unexpected(std::string("o texto não tem as duas linhas de uma chave minisign"));
    if (!(*lines)[0].starts_with(kUntrustedPrefix)) {
        return std::unexpected(std::string("a primeira linha não começa com \"untrusted comment: \""));
    }
    const auto raw = base64_decode((*lines)[1]);
    // 2 algorithm bytes, 8 of key id and 32 of key make 42. The copies below rely on this check.
    if (!raw || raw->size() != 42) return std::unexpected(std::string("a chave não tem 42 bytes em Base64"));
    // Keys are marked "Ed" for both signature forms; "ED" occurs in signatures only.
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected(std::string("o algoritmo da chave não é Ed25519"));
    MinisignPublicKey key;
    copy_into(key.key_id, *raw, 2);
    copy_into(key.key, *raw, 10);
    return key;
}

std::expected<MinisignSignature, std::string> parse_signature(std::string_view text) {
    if (!text::is_utf8(text)) return std::unexpected(std::string("o texto não é UTF-8"));
    const auto lines = split_lines(text, 4);
    if (!lines) return std::unexpected(std::string("o texto não tem as quatro linhas de uma assinatura minisign"));
    if (!(*lines)[0].starts_with(kUntrustedPrefix)) {
        return std::unexpected(std::string("a primeira linha não começa com \"untrusted comment: \""));
    }
    const auto raw = base64_decode((*lines)[1]);
    // 2 algorithm bytes, 8 of key id and 64 of signature make 74.
    if (!raw || raw->size() != 74) return std::unexpected(std::string("a assinatura não tem 74 bytes em Base64"));
    MinisignSignature sig;
    // The case of the second letter alone picks the form, and with it whether the digest or the
    // data itself is verified later.
    if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
        sig.algorithm = SignatureAlgorithm::prehashed;
    } else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
        sig.algorithm = SignatureAlgorithm::legacy;
    } else {
        return std::unexpected(std::string("algoritmo de assinatura desconhecido"));
    }
    copy_into(sig.key_id, *raw, 2);
    copy_into(sig.signature, *raw, 10);
    if (!(*lines)[2].starts_with(kTrustedPrefix)) {
        return std::unexpected(std::string("a terceira linha não começa com \"trusted comment: \""));
    }
    // Copied into a string of its own, since the line is a view into the caller's text. "trusted
    // comment: abc" leaves "abc"; a line with the bare prefix leaves an empty comment.
    sig.trusted_comment = std::string((*lines)[2].substr(kTrustedPrefix.size()));
    const auto global = base64_decode((*lines)[3]);
    if (!global || global->size() != 64) {
        return std::unexpected(std::string("a assinatura global não tem 64 bytes em Base64"));
    }
    // The offset is 0 because this line holds the bare signature, with no algorithm or key id in
    // front.
    copy_into(sig.global_signature, *global, 0);
    return sig;
}

std::expected<void, std::string> verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                                        std::span<const std::uint8_t> data) {
    // The id is a mere label, so equal ids prove nothing. The comparison gives a clearer message
    // than the failed signature that would follow.
    if (key.key_id != signature.key_id) {
        return std::unexpected(std::string("a assinatura foi feita com outra chave"));
    }
    bool data_ok = false;
    if (signature.algorithm == SignatureAlgorithm::prehashed) {
        const auto digest = blake2b512(data);
        if (!digest) return std::unexpected(std::string("BLAKE2b-512 indisponível"));
        data_ok = ed25519_verify(key.key, signature.signature, *digest);
    } else {
        data_ok = ed25519_verify(key.key, signature.signature, data);
    }
    if (!data_ok) return std::unexpected(std::string("a assinatura não confere com os dados"));
    return verify_global(key, signature);
}

// ReleaseVerifier::finish compares this text byte for byte with the signed one, so a change to the
// order or the blanks here makes releases signed with the old form fail.
std::string release_comment(std::string_view version, std::string_view platform_key) {
    return std::string(config::kProductName) + " " + std::string(version) + " " + std::string(platform_key);
}

// `digest` is set exactly when the signature is pre-hashed, and update and finish choose their
// branch by it. `data` and `legacy_limit` matter only in the other form.
struct ReleaseVerifier::State {
    MinisignPublicKey key;
    MinisignSignature signature;
    std::size_t legacy_limit = 0;
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> digest;  // pre-hashed form
    std::vector<std::uint8_t> data;                    // legacy form
};

// The moves and the destructor are defined here because State is complete only in this file, and
// unique_ptr needs that to delete it. A moved-from verifier has no state, so update and finish
// must not be called on it.
ReleaseVerifier::ReleaseVerifier(std::unique_ptr<State> state) : m_state(std::move(state)) {}
ReleaseVerifier::ReleaseVerifier(ReleaseVerifier&&) noexcept = default;
ReleaseVerifier& ReleaseVerifier::operator=(ReleaseVerifier&&) noexcept = default;
ReleaseVerifier::~ReleaseVerifier() = default;

std::expected<ReleaseVerifier, std::string> ReleaseVerifier::create(std::string_view public_key_base64,
                                                                    std::string_view signature_base64,
                                                                    std::size_t legacy_limit) {
    // There are two layers of Base64: this one yields the minisign text, whose second line
    // parse_public_key decodes again.
    const auto key_text = base64_decode(public_key_base64);
    if (!key_text) return std::unexpected(std::string("Chave pública do atualizador inválida: o texto não é Base64"));
    auto key = parse_public_key(std::string_view(reinterpret_cast<const char*>(key_text->data()), key_text->size()));
    if (!key) return std::unexpected("Chave pública do atualizador inválida: " + key.error());

    const auto sig_text = base64_decode(signature_base64);
    if (!sig_text) return std::unexpected(std::string("Assinatura do instalador inválida: o texto não é Base64"));
    auto sig = parse_signature(std::string_view(reinterpret_cast<const char*>(sig_text->data()), sig_text->size()));
    if (!sig) return std::unexpected("Assinatura do instalador inválida: " + sig.error());

    auto state = std::make_unique<State>();
    state->key = *key;
    state->signature = std::move(*sig);
    state->legacy_limit = legacy_limit;
    // The hash is started here so that update can feed it at once. Key ids are not compared until
    // finish.
    if (state->signature.algorithm == SignatureAlgorithm::prehashed) {
        state->digest.reset(EVP_MD_CTX_new());
        if (!state->digest || EVP_DigestInit_ex(state->digest.get(), EVP_blake2b512(), nullptr) != 1) {
            return std::unexpected(
                std::string("Falha na verificação da assinatura do instalador: BLAKE2b-512 indisponível"));
        }
    }
    return ReleaseVerifier(std::move(state));
}

std::expected<void, std::string> ReleaseVerifier::update(std::span<const std::uint8_t> piece) {
    auto& s = *m_state;
    if (s.digest) {
        if (EVP_DigestUpdate(s.digest.get(), piece.data(), piece.size()) != 1) {
            return std::unexpected(std::string("Falha na verificação da assinatura do instalador: BLAKE2b-512 falhou"));
        }
        return {};
    }
    // The subtraction cannot wrap, as this check keeps the held size within the limit. With a
    // limit of 100 and 90 bytes held, a piece of 10 fits and one of 11 is refused before anything
    // is stored.
    if (piece.size() > s.legacy_limit - s.data.size()) {
        return std::unexpected("O instalador assinado no formato antigo (sem pré-hash) passa de " +
                               std::to_string(s.legacy_limit) + " bytes");
    }
    s.data.insert(s.data.end(), piece.begin(), piece.end());
    return {};
}

// Call it once, after the last update: reading out the digest ends the hash context. The steps
// follow verify, with the comment's rule added. Without an expected comment, the signed one is
// authenticated but not compared.
std::expected<void, std::string> ReleaseVerifier::finish(std::optional<std::string_view> expected_comment) {
    auto& s = *m_state;
    const auto failed = [](const std::string& why) {
        return std::unexpected("Falha na verificação da assinatura do instalador: " + why);
    };
    if (s.key.key_id != s.signature.key_id) return failed("a assinatura foi feita com outra chave");
    bool data_ok = false;
    if (s.digest) {
        std::array<std::uint8_t, 64> digest{};
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(s.digest.get(), digest.data(), &length) != 1 || length != digest.size()) {
            return failed("BLAKE2b-512 indisponível");
        }
        data_ok = ed25519_verify(s.key.key, s.signature.signature, digest);
    } else {
        data_ok = ed25519_verify(s.key.key, s.signature.signature, s.data);
    }
    if (!data_ok) return failed("a assinatura não confere com os dados");
    // Only the checks of the key id and the data differ by form; the global signature is common.
    if (auto global = verify_global(s.key, s.signature); !global) return failed(global.error());
    // Compared whole and exactly: a loose reading (a prefix, a version that merely parses, any
    // blanks) would accept comments that name some other file.
    if (expected_comment && s.signature.trusted_comment != *expected_comment) {
        return failed("o comentário confiável é \"" + s.signature.trusted_comment +
                      "\", mas precisa ser exatamente \"" + std::string(*expected_comment) + "\"");
    }
    return {};
}

std::expected<void, std::string> verify_release(std::string_view public_key_base64, std::string_view signature_base64,
                                                std::span<const std::uint8_t> data,
                                                std::optional<std::string_view> expected_comment) {
    // The limit is the data's own size, so the single update below fits in the legacy form too.
    auto verifier = ReleaseVerifier::create(public_key_base64, signature_base64, data.size());
    if (!verifier) return std::unexpected(verifier.error());
    if (auto fed = verifier->update(data); !fed) return std::unexpected(fed.error());
    return verifier->finish(expected_comment);
}

}  // namespace lunvar::update
