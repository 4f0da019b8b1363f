#pragma once

#include <cstdint>
#include <string>

namespace vexmira::stand_in {

// Bytes of a base32 text (RFC 4648 alphabet, padding and case ignored); empty on a bad character.
std::string base32_decode(const std::string &text);

// The six-digit RFC 6238 code (HMAC-SHA1, 30 s steps) of `secret` at Unix time `now`.
std::string totp(const std::string &secret, std::int64_t now);

// Lower-case hexadecimal SHA-256 of `data`.
std::string sha256_hex(const std::string &data);

// The stand-in's release key: the base64 of its Ed25519 public key, and the base64 Ed25519 signature of
// `data` made with its private key (a fixed test key, never a real publisher's).
std::string release_public_key_base64();
std::string release_signature_base64(const std::string &data);

// `bytes` random bytes from the system's generator, as lower-case hexadecimal.
std::string random_hex(int bytes);

// A small opaque PNG picture of `width` × `height` pixels in one colour.
std::string solid_png(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

} // namespace vexmira::stand_in
