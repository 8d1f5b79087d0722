#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace terms_updates {

struct HttpAnswer {
    long status = 0;   // the final answer's HTTP status, after redirects
    std::string body;  // its body as received
};

struct PostLimits {
    // Establishing a connection, the TLS handshake included.
    std::chrono::milliseconds connect_timeout{5000};
    // Each wait for the server once the request is under way: the transfer is given up when
    // no byte arrives (and none leaves) for this long.
    std::chrono::milliseconds idle_timeout{5000};
};

// Sends `json_body` to `url` as an HTTP POST (Content-Type: application/json) with libcurl and
// returns the final answer. Redirects are followed and keep the POST and its body. The server's
// certificate and host name are verified against the system's store, or against `ca_file`
// when one is given (tests). nullopt when no answer came (no connection, refused certificate,
// time-out, broken transfer); `error` then receives the reason.
std::optional<HttpAnswer> post_json(const std::string& url, const std::string& json_body,
                                    const PostLimits& limits,
                                    const std::filesystem::path& ca_file = {},
                                    std::string* error = nullptr);

}  // namespace terms_updates
