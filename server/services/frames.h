#pragma once

// Picture frames: a pairing code links a frame (a frame token, kept only as its hash), a linked
// frame takes share links of this service into its gallery, and unlinking ends the token.

#include "store/database.h"

#include <nlohmann/json.hpp>

#include <string>

namespace vexmira::cloud {

class Objects;

struct FrameLink {
    std::string token;
    FrameRow frame;
};

struct GalleryResult {
    int added = 0, skipped = 0;
    nlohmann::ordered_json rejected = nlohmann::ordered_json::array();
    std::size_t count = 0;
};

class Frames {
public:
    Frames(Database &db, Objects &objects);
    // Throws 404 for an unknown code.
    FrameLink link(const std::string &code);
    // Throws 401 for a token that links no frame, 400 when `urls` is not a list.
    GalleryResult add(const std::string &token, const nlohmann::ordered_json &urls, const std::string &share_prefix);
    // Throws 401 for a token that links no frame.
    void unlink(const std::string &token);
    // Makes a frame with a new pairing code; the code.
    std::string create(const FrameRow &frame, const std::string &code = {});

private:
    Database &db_;
    Objects &objects_;
};

} // namespace vexmira::cloud
