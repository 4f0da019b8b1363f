/*
 * Computes SHA-256 through OpenSSL's EVP interface. The constructor starts the digest, add() may
 * be called repeatedly, and hex() finishes it; sha256_hex runs that sequence for data held in one
 * piece.
 */
#include "digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace vexmira::cloud {

// Defined here so that the header needs no OpenSSL types.
struct Sha256::State {
    EVP_MD_CTX *context = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(state_->context);
}

void Sha256::add(const char *data, std::size_t n) {
    EVP_DigestUpdate(state_->context, data, n);
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(state_->context, digest, &len);
    return to_hex(digest, len);
}

std::string sha256_hex(const std::string &data) {
    Sha256 s;
    s.add(data.data(), data.size());
    return s.hex();
}

std::string to_hex(const unsigned char *data, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        // High half first: 0x0f becomes "0f", so 32 digest bytes give 64 characters.
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

} // namespace vexmira::cloud
