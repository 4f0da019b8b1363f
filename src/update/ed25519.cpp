/*
 * Decodes base64 text in its strict form and checks Ed25519 signatures through OpenSSL. The
 * verifier takes key and signature as raw bytes, so base64 text has to be decoded first. Failures
 * come back as an empty optional or false, without a reason.
 */
#include "update/ed25519.h"

#include <openssl/evp.h>

namespace vexmira {

namespace {

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::optional<std::string> base64_decode(const std::string &text) {
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=')
        ++padding;
    std::string out;
    unsigned int bits = 0;
    int count = 0;
    // "TQ==" gives 19 and 16, so `bits` is 1232 with 12 bits pending: the upper eight are 77, the
    // letter M, and the four left over are zero. "TR==" leaves a 1 there and is refused. An "="
    // before the padding has no value and is refused too.
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const int value = base64_value(text[i]);
        if (value < 0)
            return std::nullopt;
        bits = (bits << 6) | unsigned(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(char((bits >> count) & 0xff));
        }
    }
    // The bits left over by the padding must be zero: one text per byte string.
    if ((bits & ((1u << count) - 1)) != 0)
        return std::nullopt;
    return out;
}

bool ed25519_verify(const std::string &public_key, const std::string &signature, const unsigned char *data,
                    std::size_t size) {
    if (public_key.size() != ED25519_KEY_BYTES || signature.size() != ED25519_SIGNATURE_BYTES)
        return false;
    EVP_PKEY *key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char *>(public_key.data()),
                                                public_key.size());
    if (!key)
        return false;
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // Stands in for a null `data`, which must come with a size of 0.
    static const unsigned char nothing = 0;
    const bool verified =
        context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char *>(signature.data()), signature.size(),
                         data ? data : &nothing, size) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return verified;
}

} // namespace vexmira
