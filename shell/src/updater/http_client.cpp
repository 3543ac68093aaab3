/*
 * Wraps one libcurl easy handle for GET requests that stream into a body sink. get() resets the
 * handle, builds the header list, sets the TLS, redirect and protocol options, and runs the
 * transfer. on_write passes each chunk through a Transfer, which reports status and length to the
 * sink once, before any chunk. get_text builds on get to collect the body into a string. Calls on
 * one client share the handle, so they must run one at a time.
 */
#include "http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "error.hpp"

namespace vortell::updater {
namespace {

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Per-request state reached from the write callback. The started flag makes on_start fire at most
// once, whether from the first chunk or after the transfer ends.
struct Transfer {
    CURL* curl;
    BodySink* sink;
    bool started = false;
    bool aborted_by_sink = false;

    void start() {
        if (started) return;
        started = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // A negative length means libcurl does not know the size, so it is reported as nullopt.
        if (sink->on_start) sink->on_start(status, length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    }
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    transfer->start();
    const size_t bytes = size * count;
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    // The status is checked on every chunk, so the body of a non-2xx answer, such as a 404 page,
    // is consumed without reaching on_chunk.
    if (status < 200 || status > 299) return bytes;  // error bodies are drained, not delivered
    if (transfer->sink->on_chunk && !transfer->sink->on_chunk(data, bytes)) {
        transfer->aborted_by_sink = true;
        // Returning fewer bytes than were received makes libcurl stop with a write error. get()
        // treats that as the sink's decision, not as a transport failure.
        return 0;
    }
    return bytes;
}

}  // namespace

std::string normalise_proxy(const std::string& proxy) {
    return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

HttpClient::HttpClient(HttpSettings settings) : settings_(std::move(settings)) {
    static std::once_flag global_init;
    // curl_global_init runs once per process, before the first easy handle is created.
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl_ = curl_easy_init();
    if (!curl_) throw UpdateError("The HTTP client could not be created");
}

HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

std::pair<long, std::optional<TransportError>> HttpClient::get(const std::string& url, const Headers& headers,
                                                               const std::string& default_accept, bool https_only,
                                                               BodySink& sink) {
    CURL* curl = static_cast<CURL*>(curl_);
    curl_easy_reset(curl);  // keeps the connection cache, forgets the previous request's options

    Slist header_list;
    bool has_accept = false;
    for (const auto& [name, value] : headers) {
        has_accept = has_accept || iequals(name, "Accept");
        // The head is released before each append and owned again afterwards, so the unique_ptr
        // always holds the current list.
        header_list.reset(curl_slist_append(header_list.release(), (name + ": " + value).c_str()));
    }
    // An Accept header from the caller, in any letter case, replaces default_accept.
    if (!has_accept) header_list.reset(curl_slist_append(header_list.release(), ("Accept: " + default_accept).c_str()));

    char error_text[CURL_ERROR_SIZE] = {0};
    Transfer transfer{curl, &sink};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // With https_only, both the first request and every redirect are limited to https, so a
    // redirect cannot drop to plain http.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, https_only ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (settings_.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.ca_file->c_str());
    if (settings_.timeout) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout->count()));
    if (settings_.proxy) curl_easy_setopt(curl, CURLOPT_PROXY, normalise_proxy(*settings_.proxy).c_str());

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // An abort by the sink still counts as success at the transport level. The status is still
    // returned, and the caller decides what the abort means.
    if (code != CURLE_OK && !transfer.aborted_by_sink) {
        const std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
        return {status, TransportError{"error sending request for url (" + url + "): " + detail}};
    }
    // Because a transport failure returns above, on_start may never fire when the request fails
    // before any data arrives.
    transfer.start();  // an empty body never reached the write callback
    return {status, std::nullopt};
}

std::pair<HttpClient::Response, std::optional<TransportError>> HttpClient::get_text(const std::string& url,
                                                                                    const Headers& headers,
                                                                                    const std::string& default_accept,
                                                                                    bool https_only) {
    Response response;
    BodySink sink;
    // Every chunk is accepted, so get_text never stops early. A non-2xx status comes back with an
    // empty body, since on_write drains error bodies.
    sink.on_chunk = [&](const char* data, std::size_t size) {
        response.body.append(data, size);
        return true;
    };
    auto [status, error] = get(url, headers, default_accept, https_only, sink);
    response.status = status;
    return {std::move(response), std::move(error)};
}

}  // namespace vortell::updater
