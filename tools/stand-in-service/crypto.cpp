/*
 * Produces the encodings, one-time codes, digests, signatures and pictures the service hands out,
 * using OpenSSL and zlib. The only thing kept between calls is the release key, built on first use
 * and shared by the public-key and signing functions, so a signature from one verifies with the
 * key from the other. Failures in key export, signing or random generation throw
 * std::runtime_error, while `base32_decode` reports bad text with an empty string.
 */
#include "crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace vexmira::stand_in {

namespace {

// High half first: the byte 0xa7 becomes "a7".
std::string hex(const unsigned char *data, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// Most significant byte first, as PNG requires: 300 is written as 00 00 01 2c.
void put_u32(std::string &out, std::uint32_t v) {
    out.push_back(char(v >> 24));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

// The length counts the data alone, but the checksum covers type and data, so those two are joined
// before `crc32` runs. `type` must have four characters.
void chunk(std::string &png, const char *type, const std::string &data) {
    put_u32(png, std::uint32_t(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    put_u32(png, std::uint32_t(crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size()))));
}

} // namespace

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
        // Each character adds five bits, and a byte is taken out once eight are waiting. "MY"
        // gives 01100 11000: the first eight bits are 0x66, "f", and two stay behind. Bits already
        // used remain above the waiting ones until the 0xff mask removes them.
        buffer = (buffer << 5) | unsigned(v);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((buffer >> bits) & 0xff));
        }
    }
    // Fewer than eight bits left over are padding and are dropped.
    return out;
}

std::string totp(const std::string &secret, std::int64_t now) {
    // The number of whole 30 s steps: time 59 gives 1 and time 60 gives 2.
    std::uint64_t counter = std::uint64_t(now / 30);
    unsigned char message[8];
    // Filled from the last byte backwards, because the counter must be hashed big-endian whatever
    // the machine's byte order.
    for (int i = 7; i >= 0; --i) {
        message[i] = static_cast<unsigned char>(counter & 0xff);
        counter >>= 8;
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    HMAC(EVP_sha1(), secret.data(), int(secret.size()), message, sizeof message, mac, &mac_len);
    // The low four bits of the last byte choose where to read, 0 to 15. The four bytes read end at
    // index 18 at most, inside the 20 bytes of SHA-1.
    const int offset = mac[mac_len - 1] & 0x0f;
    // The mask 0x7f clears the top bit, leaving a 31-bit number.
    const std::uint32_t binary = (std::uint32_t(mac[offset] & 0x7f) << 24) |
                                 (std::uint32_t(mac[offset + 1]) << 16) |
                                 (std::uint32_t(mac[offset + 2]) << 8) | std::uint32_t(mac[offset + 3]);
    char code[7];
    // Leading zeros are kept, so 5924 becomes "005924"; the seventh byte is for the terminator.
    std::snprintf(code, sizeof code, "%06u", unsigned(binary % 1000000));
    return code;
}

std::string sha256_hex(const std::string &data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    return hex(digest, len);
}

namespace {

std::string base64(const unsigned char *data, std::size_t n) {
    // Four characters for every three bytes, rounded up: a 32-byte key takes 44 and a 64-byte
    // signature 88. `EVP_EncodeBlock` also writes a closing zero, which lands on the string's own
    // terminator.
    std::string out(4 * ((n + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data, int(n));
    return out;
}

// The test release key: its private half is this fixed seed, so every run signs alike.
EVP_PKEY *release_key() {
    // Built once even if several threads arrive together, and kept until the process ends, so
    // callers must not free it.
    static EVP_PKEY *key = [] {
        unsigned char seed[32];
        for (int i = 0; i < 32; ++i)
            seed[i] = static_cast<unsigned char>(0x5a ^ (i * 7));
        return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
    }();
    return key;
}

} // namespace

std::string release_public_key_base64() {
    unsigned char raw[32];
    std::size_t n = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(release_key(), raw, &n) != 1)
        throw std::runtime_error("no release key");
    return base64(raw, n);
}

std::string release_signature_base64(const std::string &data) {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    unsigned char signature[64];
    std::size_t n = sizeof signature;
    // The digest is null because Ed25519 does its own hashing, and it needs the one-call
    // `EVP_DigestSign`. The chain stops at the first failure, including a null context.
    const bool ok = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, release_key()) == 1 &&
                    EVP_DigestSign(context, signature, &n, reinterpret_cast<const unsigned char *>(data.data()),
                                   data.size()) == 1;
    // Freed before the check, so the throwing path releases it too.
    EVP_MD_CTX_free(context);
    if (!ok)
        throw std::runtime_error("signing failed");
    return base64(signature, n);
}

std::string random_hex(int bytes) {
    std::vector<unsigned char> buffer(static_cast<std::size_t>(bytes));
    if (RAND_bytes(buffer.data(), bytes) != 1)
        throw std::runtime_error("no random bytes");
    return hex(buffer.data(), buffer.size());
}

std::string solid_png(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::string raw;
    // Each row is one filter byte plus three per pixel: 2 × 2 pixels need 2 * 7 = 14 bytes.
    raw.reserve(std::size_t(height) * (std::size_t(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0'); // no filter
        for (int x = 0; x < width; ++x) {
            raw.push_back(char(r));
            raw.push_back(char(g));
            raw.push_back(char(b));
        }
    }
    // Starts as the worst-case size; `compress` replaces it with the size really used, and the
    // resize cuts the buffer to that.
    uLongf packed_len = compressBound(uLong(raw.size()));
    std::string packed(packed_len, '\0');
    compress(reinterpret_cast<Bytef *>(packed.data()), &packed_len,
             reinterpret_cast<const Bytef *>(raw.data()), uLong(raw.size()));
    packed.resize(packed_len);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_u32(header, std::uint32_t(width));
    put_u32(header, std::uint32_t(height));
    // The explicit length keeps the zero bytes; without it the string would end after the first
    // two. With width and height the header makes the 13 bytes IHDR must have.
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    return png;
}

} // namespace vexmira::stand_in
