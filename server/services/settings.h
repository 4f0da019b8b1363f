#pragma once

#include "crypto.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace vexmira::cloud {

// What the services are told at start; every limit is a setting with a safe default.
struct Settings {
    std::string site;  // the address links carry (share links, downloads)
    std::string files; // the address private file addresses and the legacy host live at
    std::string signing_key; // HMAC key of private file addresses (never shown)
    std::uint64_t default_quota = 100ull * 1024 * 1024;
    std::uint64_t max_upload_bytes = 512ull * 1024 * 1024;
    int session_days = 30;
    int free_plan_days = 30; // a Free plan's uploads expire after this many days
    int keep_days = 0;       // 0: uploads are kept until they expire or are deleted
    int private_url_seconds = 300;
    int challenge_seconds = 600;
    // Sign-in: this many failures within the window stop further attempts until the window passes.
    int account_failures = 10;
    int address_failures = 50;
    int failure_window_seconds = 900;
    PasswordCost password_cost = PasswordCost::interactive();
};

// The service's clock: Unix seconds, movable forward in the test mode.
class Clock {
public:
    std::int64_t now() const {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count() +
               offset_.load();
    }
    void advance(std::int64_t seconds) { offset_ += seconds; }
    void reset() { offset_ = 0; }

private:
    std::atomic<std::int64_t> offset_{0};
};

// A Unix time as "YYYY-MM-DDTHH:MM:SSZ".
std::string iso_time(std::int64_t seconds);

} // namespace vexmira::cloud
