#pragma once

// Publisher signatures of update packages: Ed25519 (OpenSSL's libcrypto), and the base64 text they are
// published in. Free of Qt, so the program and the helper that installs as the administrator share it.

#include <cstddef>
#include <optional>
#include <string>

namespace vexmira {

inline constexpr std::size_t ED25519_KEY_BYTES = 32;
inline constexpr std::size_t ED25519_SIGNATURE_BYTES = 64;

// The bytes of standard base64 text (RFC 4648 alphabet, "=" padding to a multiple of four characters);
// absent for anything else, blanks included.
std::optional<std::string> base64_decode(const std::string &text);

// Whether `signature` (64 bytes) is the Ed25519 signature of the `size` bytes at `data` by the holder of
// `public_key` (32 bytes). False for keys or signatures of another length.
bool ed25519_verify(const std::string &public_key, const std::string &signature, const unsigned char *data,
                    std::size_t size);

} // namespace vexmira
