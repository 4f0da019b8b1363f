#pragma once

// Reads a request body as it arrives: a multipart/form-data body into its parts (file parts streamed
// to temporary files with their SHA-256), any other body into memory or, past a size, a temporary
// file. Nothing is held whole in memory but small bodies and plain fields.

#include "http_types.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vexmira::cloud {

struct Limits;
class Sha256;

// The boundary of a multipart/form-data content type, else empty.
std::string multipart_boundary(const std::string &content_type);

class BodyReader {
public:
    BodyReader(Request &request, const Limits &limits);
    ~BodyReader();
    BodyReader(const BodyReader &) = delete;
    BodyReader &operator=(const BodyReader &) = delete;

    // Takes the next bytes; false when the body is refused (see status and error).
    bool feed(const char *data, std::size_t n);
    // The body has ended; false when it was incomplete or malformed.
    bool finish();
    // A multipart body already split into parts by the HTTP library: each part's head, then its bytes.
    bool start_part(const std::string &name, const std::string &filename, const std::string &content_type);
    bool feed_part(const char *data, std::size_t n);

    int status() const { return status_; }
    const std::string &error() const { return error_; }

private:
    bool fail(int status, const std::string &error);
    bool feed_raw(const char *data, std::size_t n);
    bool process_multipart();
    bool begin_part(const std::string &header_block);
    bool open_part(Part part);
    bool part_data(const char *data, std::size_t n);
    void end_part();

    enum class State { Headers, Body, AfterDelimiter, Done };
    Request &request_;
    const Limits &limits_;
    int status_ = 0;
    std::string error_;
    std::uint64_t total_ = 0;
    // A raw body spilled to disk.
    int raw_fd_ = -1;
    // Multipart parsing.
    std::string delimiter_; // "\r\n--" + boundary
    std::string buffer_;
    State state_ = State::Body; // before the first part: a preamble that is dropped
    bool in_part_ = false;
    int part_fd_ = -1;
    std::unique_ptr<Sha256> part_sha_;
};

// A temporary file in `dir`, open for writing (its descriptor in `fd`); null when none can be made.
std::shared_ptr<TempFile> make_temp_file(const std::string &dir, int &fd);

} // namespace vexmira::cloud
