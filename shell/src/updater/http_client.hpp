#pragma once
// One libcurl handle for the requests of one check or download. Certificates and host names
// are always verified; `ca_file` only adds a trust anchor (tests use a throw-away authority).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vortell::updater {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpSettings {
    std::string user_agent;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> proxy;    // a bare host is taken as "http://" + host
    std::optional<std::string> ca_file;  // extra trusted certificates (PEM); never set by the program
};

struct BodySink {
    // Called once, after the status line and headers, before the first chunk.
    std::function<void(long status, std::optional<std::uint64_t> content_length)> on_start;
    // Called for each chunk of a 2xx body; false aborts the transfer.
    std::function<bool(const char* data, std::size_t size)> on_chunk;
};

// Raised for transport failures (DNS, TLS, connection, time-out), not for HTTP statuses.
struct TransportError {
    std::string message;
};

class HttpClient {
public:
    explicit HttpClient(HttpSettings settings);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // GET `url`. `default_accept` is sent unless `headers` has an Accept of its own.
    // `https_only` also limits redirects to https. Returns the final status, or a transport error.
    std::pair<long, std::optional<TransportError>> get(const std::string& url, const Headers& headers,
                                                       const std::string& default_accept, bool https_only,
                                                       BodySink& sink);

    // Convenience for small bodies.
    struct Response {
        long status = 0;
        std::string body;
    };
    std::pair<Response, std::optional<TransportError>> get_text(const std::string& url, const Headers& headers,
                                                                const std::string& default_accept, bool https_only);

private:
    HttpSettings settings_;
    void* curl_;
};

std::string normalise_proxy(const std::string& proxy);

}  // namespace vortell::updater
