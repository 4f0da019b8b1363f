#pragma once

// SHA-256, whole or fed piece by piece, as lower-case hexadecimal.

#include <cstddef>
#include <memory>
#include <string>

namespace vexmira::cloud {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;
    void add(const char *data, std::size_t n);
    // The digest of everything added; the object is spent afterwards.
    std::string hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string sha256_hex(const std::string &data);
std::string to_hex(const unsigned char *data, std::size_t n);

} // namespace vexmira::cloud
