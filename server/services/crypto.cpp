/*
 * Wraps libsodium, OpenSSL and zlib behind functions that take and return strings. The random,
 * comparison and password functions start libsodium themselves, so callers need no set-up call.
 * Keys, hashes and signatures travel as raw bytes or as hex, base32 or base64 text, and OpenSSL
 * objects are created and freed within one call. The PNG writer at the end builds its picture in
 * memory from big-endian numbers and checksummed chunks.
 */
#include "crypto.h"

#include "store/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>
#include <zlib.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace vexmira::cloud {

namespace {

// `sodium_init` returns 1 when the library is already running, so only a negative result is a
// failure. The static runs it once, even with several threads, and remembers the outcome.
void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium cannot start");
}

// Appends the most significant byte first, as PNG requires: 258 becomes 00 00 01 02.
void put_u32(std::string &out, std::uint32_t v) {
    out.push_back(char(v >> 24));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

// The length counts the data alone, while the checksum covers type and data. `type` must point to
// at least four characters.
void png_chunk(std::string &png, const char *type, const std::string &data) {
    put_u32(png, std::uint32_t(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    put_u32(png, std::uint32_t(crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size()))));
}

// The caller owns the returned key and must release it with `EVP_PKEY_free`.
EVP_PKEY *ed25519_key(const std::string &seed) {
    if (seed.size() != 32)
        throw std::runtime_error("an Ed25519 key needs 32 bytes");
    EVP_PKEY *key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char *>(seed.data()), seed.size());
    if (!key)
        throw std::runtime_error("not an Ed25519 key");
    return key;
}

} // namespace

std::string random_bytes(std::size_t bytes) {
    ensure_sodium();
    std::string out(bytes, '\0');
    randombytes_buf(out.data(), bytes);
    return out;
}

// The text is twice as long as the count asked for: 32 bytes give 64 digits.
std::string random_hex(std::size_t bytes) {
    const std::string raw = random_bytes(bytes);
    return to_hex(reinterpret_cast<const unsigned char *>(raw.data()), raw.size());
}

std::string hmac_sha256_hex(const std::string &key, const std::string &message) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char *>(message.data()),
         message.size(), mac, &len);
    return to_hex(mac, len);
}

// Sizes are compared first because `sodium_memcmp` reads the same number of bytes from both sides.
// Two empty strings are equal.
bool constant_time_equal(const std::string &a, const std::string &b) {
    ensure_sodium();
    return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

// Collects five bits per character and emits a byte once eight are there. "MY" gives 12 and 24, so
// the buffer holds 12 * 32 + 24 = 408 in ten bits; 408 >> 2 = 102 is "f", and the two bits left
// over are dropped. Empty text also returns an empty string, so the result alone does not tell it
// from a bad character.
std::string base32_decode(const std::string &text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a';
        else if (c >= '2' && c <= '7')
            v = c - '2' + 26;
        else if (c == '=' || c == ' ')
            continue;
        else
            return {};
        // Bits already written are shifted out at the top; fewer than eight are ever still pending
        // here.
        buffer = (buffer << 5) | unsigned(v);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((buffer >> bits) & 0xff));
        }
    }
    return out;
}

std::string base32_encode(const std::string &bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(alphabet[(buffer >> bits) & 31]);
        }
    }
    // The last group is filled with zero bits on the right. For "f" (102), 102 >> 3 = 12 gives
    // "M", and the three remaining bits become 24, "Y".
    if (bits > 0)
        out.push_back(alphabet[(buffer << (5 - bits)) & 31]);
    return out;
}

std::string base64(const std::string &bytes) {
    // Four characters for every started group of three bytes: 32 bytes give 4 * 11 = 44.
    // `EVP_EncodeBlock` also writes a closing zero, which lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                    reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()));
    return out;
}

std::string totp_code(const std::string &secret, std::int64_t step) {
    std::uint64_t counter = std::uint64_t(step);
    unsigned char message[8];
    // The counter is hashed as eight big-endian bytes, so step 1 is seven zeros and a 1.
    for (int i = 7; i >= 0; --i) {
        message[i] = static_cast<unsigned char>(counter & 0xff);
        counter >>= 8;
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    HMAC(EVP_sha1(), secret.data(), int(secret.size()), message, sizeof message, mac, &mac_len);
    // The last byte's low four bits pick a start from 0 to 15, so the four bytes read end at index
    // 18 at most, within SHA-1's 20. Clearing the top bit keeps the number free of sign questions.
    const int offset = mac[mac_len - 1] & 0x0f;
    const std::uint32_t binary = (std::uint32_t(mac[offset] & 0x7f) << 24) | (std::uint32_t(mac[offset + 1]) << 16) |
                                 (std::uint32_t(mac[offset + 2]) << 8) | std::uint32_t(mac[offset + 3]);
    char code[7];
    // Leading zeros belong to the code: 5000042 gives "000042".
    std::snprintf(code, sizeof code, "%06u", unsigned(binary % 1000000));
    return code;
}

PasswordCost PasswordCost::interactive() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordCost PasswordCost::minimal() {
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

// The result carries its own random salt and cost, so hashing the same password twice gives
// different strings.
std::string hash_password(const std::string &password, const PasswordCost &cost) {
    ensure_sodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.ops, cost.memory,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return out;
}

// The cost is read from the hash itself, so older hashes still verify after the setting changes.
// An empty hash matches no password.
bool verify_password(const std::string &hash, const std::string &password) {
    ensure_sodium();
    return !hash.empty() && crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string ed25519_sign_base64(const std::string &seed, const std::string &data) {
    EVP_PKEY *key = ed25519_key(seed);
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    unsigned char signature[64];
    std::size_t n = sizeof signature;
    // Ed25519 hashes internally, so no digest is named and the data is signed in a single call.
    // `n` goes in as the buffer's size and comes out as the signature's length.
    const bool ok = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                    EVP_DigestSign(context, signature, &n, reinterpret_cast<const unsigned char *>(data.data()),
                                   data.size()) == 1;
    // Both are freed before the throw so that a failure leaks nothing; freeing a null context is
    // allowed.
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    if (!ok)
        throw std::runtime_error("signing failed");
    return base64(std::string(reinterpret_cast<const char *>(signature), n));
}

std::string ed25519_public_base64(const std::string &seed) {
    EVP_PKEY *key = ed25519_key(seed);
    unsigned char raw[32];
    std::size_t n = sizeof raw;
    const bool ok = EVP_PKEY_get_raw_public_key(key, raw, &n) == 1;
    EVP_PKEY_free(key);
    if (!ok)
        throw std::runtime_error("no public key");
    return base64(std::string(reinterpret_cast<const char *>(raw), n));
}

std::string solid_png(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::string raw;
    // Each row is a filter byte plus three bytes per pixel, so a 2 × 2 picture takes 2 * (2 * 3 +
    // 1) = 14 bytes.
    raw.reserve(std::size_t(height) * (std::size_t(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0'); // no filter
        for (int x = 0; x < width; ++x) {
            raw.push_back(char(r));
            raw.push_back(char(g));
            raw.push_back(char(b));
        }
    }
    // `compressBound` gives the worst-case size; `compress` replaces it with the real one, to
    // which the buffer is then cut.
    uLongf packed_len = compressBound(uLong(raw.size()));
    std::string packed(packed_len, '\0');
    compress(reinterpret_cast<Bytef *>(packed.data()), &packed_len, reinterpret_cast<const Bytef *>(raw.data()),
             uLong(raw.size()));
    packed.resize(packed_len);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_u32(header, std::uint32_t(width));
    put_u32(header, std::uint32_t(height));
    // The explicit length is needed because the zero bytes would otherwise end the string early.
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    png_chunk(png, "IHDR", header);
    png_chunk(png, "IDAT", packed);
    png_chunk(png, "IEND", "");
    return png;
}

} // namespace vexmira::cloud
