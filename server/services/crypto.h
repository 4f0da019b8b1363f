#pragma once

// The service's cryptography: random tokens, HMAC-SHA256 signatures, RFC 6238 codes, Argon2id
// password hashes (libsodium) and Ed25519 release signatures.

#include <cstdint>
#include <string>

namespace vexmira::cloud {

// `bytes` random bytes from the system's generator, raw or as lower-case hexadecimal.
std::string random_bytes(std::size_t bytes);
std::string random_hex(std::size_t bytes);

// Lower-case hexadecimal HMAC-SHA256 of `message` under `key`.
std::string hmac_sha256_hex(const std::string &key, const std::string &message);
// Whether two strings are equal, in time that does not depend on where they differ.
bool constant_time_equal(const std::string &a, const std::string &b);

// RFC 4648 base32 (padding and case ignored on reading; empty on a bad character), unpadded on writing.
std::string base32_decode(const std::string &text);
std::string base32_encode(const std::string &bytes);
std::string base64(const std::string &bytes);

// The six-digit RFC 6238 code (HMAC-SHA1, 30 s steps) of `secret` for a time step.
std::string totp_code(const std::string &secret, std::int64_t step);

// How much work a password hash costs (libsodium's opslimit and memlimit).
struct PasswordCost {
    unsigned long long ops;
    std::size_t memory;
    static PasswordCost interactive();
    static PasswordCost minimal(); // for throw-away test data only
};
// An Argon2id hash string of the password; whether a password matches one.
std::string hash_password(const std::string &password, const PasswordCost &cost);
bool verify_password(const std::string &hash, const std::string &password);

// An Ed25519 key: its 32-byte seed. The signature (base64) of `data`, and the public key (base64).
std::string ed25519_sign_base64(const std::string &seed, const std::string &data);
std::string ed25519_public_base64(const std::string &seed);

// A small opaque PNG picture of `width` × `height` pixels in one colour.
std::string solid_png(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

} // namespace vexmira::cloud
