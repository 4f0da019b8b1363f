/*
 * Takes a request body in pieces of any size and fills in the Request while the bytes arrive. A
 * plain body goes through feed to feed_raw, which moves it from memory to a temporary file once it
 * grows too large. A multipart body goes through feed to process_multipart, a state machine over
 * buffer_, or arrives already split through start_part and feed_part; both ways meet in open_part,
 * part_data and end_part. The first failure is kept in status_ and error_, and later calls then
 * return false. finish has to be called after the last bytes, as it closes the open file and
 * detects a body that was cut short.
 */
#include "body_reader.h"

#include "listener.h"
#include "store/digest.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vexmira::cloud {

namespace {

// The most header text a part may pile up in buffer_ while the blank line that ends it has not
// come.
constexpr std::size_t MAX_PART_HEADERS = 16 * 1024;
constexpr std::size_t MAX_PARTS = 64;
// How many of a part's first bytes are kept in Part::head, also for a part whose content goes to a
// file.
constexpr std::size_t HEAD_BYTES = 64;

std::string lower(std::string s) {
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The value of `key` in a header value's parameters ("form-data; name=\"file\"; filename=\"a b\"").
std::string header_parameter(const std::string &value, const std::string &key) {
    // Walks the parameters from one semicolon to the next. In the example above, "form-data" has
    // no equals sign and is passed over, and "name" is compared whole, so it does not match
    // "filename". `key` has to be in lower case. A missing parameter and an empty one both give an
    // empty text.
    std::size_t pos = 0;
    while (pos < value.size()) {
        std::size_t semi = value.find(';', pos);
        // A quoted value may hold a semicolon: find the parameter's real end.
        std::string item = value.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
        const auto eq = item.find('=');
        if (eq != std::string::npos && lower(trimmed(item.substr(0, eq))) == key) {
            // `eq` counts from the start of `item`, so `pos` is added to get a place in `value`. A
            // quoted text is read from `value` because `item` ends at the first semicolon, even
            // one inside the quotes.
            std::size_t start = pos + eq + 1;
            while (start < value.size() && value[start] == ' ')
                ++start;
            if (start < value.size() && value[start] == '"') {
                std::string out;
                for (std::size_t i = start + 1; i < value.size(); ++i) {
                    // A backslash makes the next character count as itself: "a\"b" in quotes gives
                    // a"b.
                    if (value[i] == '\\' && i + 1 < value.size())
                        out.push_back(value[++i]);
                    else if (value[i] == '"')
                        return out;
                    else
                        out.push_back(value[i]);
                }
                return out; // unterminated: what there is
            }
            return trimmed(item.substr(eq + 1));
        }
        if (semi == std::string::npos)
            break;
        pos = semi + 1;
    }
    return {};
}

// One write may take just a part of the data, so it goes on from where the last one stopped; a
// call interrupted by a signal is tried again. False means that some bytes may be written already.
bool write_all(int fd, const char *data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += w;
        n -= std::size_t(w);
    }
    return true;
}

} // namespace

std::shared_ptr<TempFile> make_temp_file(const std::string &dir, int &fd) {
    std::string pattern = dir + "/body-XXXXXX";
    // mkstemp replaces the six X in `pattern` itself, so afterwards `pattern` is the real path.
    // The caller has to close `fd`; on failure it is -1, which the reader takes as "not open".
    fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return nullptr;
    return std::make_shared<TempFile>(pattern);
}

std::string multipart_boundary(const std::string &content_type) {
    if (lower(content_type).rfind("multipart/form-data", 0) != 0)
        return {};
    const std::string b = header_parameter(content_type, "boundary");
    // A boundary that is missing or over 200 bytes gives an empty text, and the constructor then
    // leaves the body to be read as a plain one.
    return b.size() <= 200 ? b : std::string();
}

BodyReader::BodyReader(Request &request, const Limits &limits) : request_(request), limits_(limits) {
    const std::string boundary = multipart_boundary(request.header("content-type"));
    if (!boundary.empty()) {
        request_.multipart = true;
        delimiter_ = "\r\n--" + boundary;
        buffer_ = "\r\n"; // so that a delimiter at the very start is found like any other
    }
}

// Closes what is still open when a request is given up halfway. After a regular end both
// descriptors are already -1.
BodyReader::~BodyReader() {
    if (raw_fd_ >= 0)
        ::close(raw_fd_);
    if (part_fd_ >= 0)
        ::close(part_fd_);
}

// Keeps the first failure, so a later one cannot hide the cause. It returns false so that callers
// can write "return fail(...)".
bool BodyReader::fail(int status, const std::string &error) {
    if (status_ == 0) {
        status_ = status;
        error_ = error;
    }
    return false;
}

bool BodyReader::feed(const char *data, std::size_t n) {
    if (status_)
        return false;
    // Counted before anything is stored, so the piece that passes the limit is refused whole. For
    // a multipart body this includes the delimiters and part headers.
    total_ += n;
    request_.body_size = total_;
    if (total_ > limits_.max_body_bytes)
        return fail(413, "The request is too large.");
    if (!request_.multipart)
        return feed_raw(data, n);
    buffer_.append(data, n);
    return process_multipart();
}

// Example with a memory limit of 100: after 60 bytes, 40 more still fit; with 41 the 60 are
// written to a new file and the 41 after them. From then on every piece goes to the file, and
// `body` stays empty.
bool BodyReader::feed_raw(const char *data, std::size_t n) {
    if (!request_.body_file && request_.body.size() + n <= limits_.memory_body_bytes) {
        request_.body.append(data, n);
        return true;
    }
    if (!request_.body_file) {
        request_.body_file = make_temp_file(limits_.temp_dir, raw_fd_);
        if (!request_.body_file)
            return fail(507, "The server has no room for this request.");
        if (!write_all(raw_fd_, request_.body.data(), request_.body.size()))
            return fail(507, "The server has no room for this request.");
        request_.body.clear();
    }
    if (!write_all(raw_fd_, data, n))
        return fail(507, "The server has no room for this request.");
    return true;
}

// Works through as much of buffer_ as it can. Returning true means that more bytes are needed: the
// state and the unread rest stay for the next call, so a delimiter or header may be split between
// pieces at any point.
bool BodyReader::process_multipart() {
    for (;;) {
        switch (state_) {
        case State::Done:
            buffer_.clear(); // an epilogue is dropped
            return true;
        case State::AfterDelimiter: {
            // Two bytes tell the last delimiter, which is followed by "--", from one that starts
            // another part.
            if (buffer_.size() < 2)
                return true;
            if (buffer_.compare(0, 2, "--") == 0) {
                state_ = State::Done;
                continue;
            }
            // Transport padding (spaces, tabs) may follow the delimiter before its line break.
            const auto line_end = buffer_.find("\r\n");
            // The line break has not come yet. Padding may go on for a while, but 256 bytes
            // without a line end are refused so that the buffer cannot grow without limit.
            if (line_end == std::string::npos)
                return buffer_.size() < 256 ? true : fail(400, "The upload is not a valid form.");
            if (!trimmed(buffer_.substr(0, line_end)).empty())
                return fail(400, "The upload is not a valid form.");
            buffer_.erase(0, line_end + 2);
            state_ = State::Headers;
            continue;
        }
        case State::Headers: {
            const auto end = buffer_.find("\r\n\r\n");
            if (end == std::string::npos) {
                // A part with no header lines at all starts its body at once.
                if (buffer_.compare(0, 2, "\r\n") == 0 && buffer_.size() >= 2) {
                    if (!begin_part(std::string()))
                        return false;
                    buffer_.erase(0, 2);
                    state_ = State::Body;
                    continue;
                }
                return buffer_.size() <= MAX_PART_HEADERS ? true
                                                          : fail(400, "The upload is not a valid form.");
            }
            if (!begin_part(buffer_.substr(0, end)))
                return false;
            buffer_.erase(0, end + 4);
            state_ = State::Body;
            continue;
        }
        case State::Body: {
            const auto at = buffer_.find(delimiter_);
            if (at == std::string::npos) {
                // Keep what could be the start of a delimiter; the rest is the part's.
                if (buffer_.size() >= delimiter_.size()) {
                    // Example: with a delimiter of 10 bytes and 100 in the buffer, 91 are passed
                    // on and 9 kept, since up to 9 of them may be the start of a delimiter whose
                    // end is still to come.
                    const std::size_t safe = buffer_.size() - (delimiter_.size() - 1);
                    if (!part_data(buffer_.data(), safe))
                        return false;
                    buffer_.erase(0, safe);
                }
                return true;
            }
            // The delimiter begins with the line break before the dashes, so that break is not
            // counted as content. Before the first part, in_part_ is false and part_data drops
            // these bytes.
            if (!part_data(buffer_.data(), at))
                return false;
            end_part();
            buffer_.erase(0, at + delimiter_.size());
            state_ = State::AfterDelimiter;
            continue;
        }
        }
    }
}

bool BodyReader::begin_part(const std::string &header_block) {
    if (request_.parts.size() >= MAX_PARTS)
        return fail(400, "The upload has too many parts.");
    Part part;
    std::size_t pos = 0;
    while (pos < header_block.size()) {
        std::size_t end = header_block.find("\r\n", pos);
        if (end == std::string::npos)
            end = header_block.size();
        const std::string line = header_block.substr(pos, end - pos);
        // After the last line this lies past the end of the block, which ends the loop.
        pos = end + 2;
        const auto colon = line.find(':');
        // A line without a colon is ignored and does not fail the upload.
        if (colon == std::string::npos)
            continue;
        const std::string name = lower(trimmed(line.substr(0, colon)));
        const std::string value = trimmed(line.substr(colon + 1));
        if (name == "content-disposition") {
            part.name = header_parameter(value, "name");
            part.filename = header_parameter(value, "filename");
        } else if (name == "content-type") {
            part.content_type = value;
        }
    }
    return open_part(std::move(part));
}

bool BodyReader::start_part(const std::string &name, const std::string &filename, const std::string &content_type) {
    if (status_)
        return false;
    request_.multipart = true;
    // An empty delimiter_ also tells finish that state_ was not used, so it does not wait for
    // State::Done.
    delimiter_.clear(); // the library parses the body: ours stays out of it
    // There is no call for the end of a part on this path, so the start of the next one, or
    // finish, closes the one before.
    end_part();
    if (request_.parts.size() >= MAX_PARTS)
        return fail(400, "The upload has too many parts.");
    Part part;
    part.name = name;
    part.filename = filename;
    part.content_type = content_type;
    return open_part(std::move(part));
}

bool BodyReader::feed_part(const char *data, std::size_t n) {
    if (status_)
        return false;
    // Here the total is the content of the parts alone, since the delimiters and headers do not
    // come through this call.
    total_ += n;
    request_.body_size = total_;
    if (total_ > limits_.max_body_bytes)
        return fail(413, "The request is too large.");
    return part_data(data, n);
}

bool BodyReader::open_part(Part part) {
    // The file name decides: a part with one is streamed to disk and hashed, one without is a
    // field held in Part::value. The part joins the list after its file is made, so a failure
    // leaves no half-made part behind.
    if (!part.filename.empty()) {
        part.file = make_temp_file(limits_.temp_dir, part_fd_);
        if (!part.file)
            return fail(507, "The server has no room for this upload.");
        part_sha_ = std::make_unique<Sha256>();
    }
    request_.parts.push_back(std::move(part));
    in_part_ = true;
    return true;
}

bool BodyReader::part_data(const char *data, std::size_t n) {
    if (!in_part_ || n == 0)
        return true; // the preamble, or nothing
    Part &part = request_.parts.back();
    part.size += n;
    // Filled across pieces: with 50 bytes there and 30 more coming, 14 are taken to make 64.
    if (part.head.size() < HEAD_BYTES)
        part.head.append(data, std::min(n, HEAD_BYTES - part.head.size()));
    if (!part.file) {
        // Checked before the append, so a field's value does not pass max_field_bytes.
        if (part.value.size() + n > limits_.max_field_bytes)
            return fail(413, "A form field is too large.");
        part.value.append(data, n);
        return true;
    }
    part_sha_->add(data, n);
    if (!write_all(part_fd_, data, n))
        return fail(507, "The server has no room for this upload.");
    return true;
}

void BodyReader::end_part() {
    // Makes a second call harmless, which start_part and finish rely on: they call this whether or
    // not a part is open.
    if (!in_part_)
        return;
    in_part_ = false;
    Part &part = request_.parts.back();
    if (part.file) {
        part.sha256 = part_sha_->hex();
        part_sha_.reset();
        ::close(part_fd_);
        // Marks it as closed, or the destructor would close the number again, which by then may
        // belong to another file.
        part_fd_ = -1;
    }
}

bool BodyReader::finish() {
    if (status_)
        return false;
    if (raw_fd_ >= 0) {
        ::close(raw_fd_);
        raw_fd_ = -1;
    }
    // A body parsed here is complete when its closing delimiter was seen; without it the last part
    // may be cut off.
    if (request_.multipart && !delimiter_.empty() && state_ != State::Done)
        return fail(400, "The upload ended before its last part.");
    end_part();
    return true;
}

} // namespace vexmira::cloud
