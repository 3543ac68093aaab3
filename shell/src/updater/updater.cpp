/*
 * Implements the two update steps. check builds each endpoint URL from the running version and
 * platform, takes the first release manifest a server returns, and offers it only when its version
 * outranks the running one. download fetches the chosen package with the same request options and
 * wraps it as a VerifiedPackage only after minisign verification against the configured key
 * returns. Both steps build their own HTTP client from the options, so nothing carries over
 * between calls.
 */
#include "updater.hpp"

#include "endpoint.hpp"
#include "error.hpp"
#include "minisign.hpp"
#include "release.hpp"

namespace vortell::updater {

namespace {

// Header names are tokens and values single lines, so a caller's header cannot add others.
void require_plain_headers(const Headers& headers) {
    for (const auto& [name, value] : headers) {
        // A name such as "X-Channel" passes, while "X Channel" or "Host: x" is rejected; a value
        // like "a\r\nB: c" is rejected for its line break.
        const bool token = !name.empty() && name.find_first_of(" \t\r\n:()<>@,;\\\"/[]?={}") == std::string::npos;
        if (!token || value.find_first_of("\r\n") != std::string::npos) {
            throw UpdateError("Invalid request header: " + name);
        }
    }
}

}  // namespace

HttpSettings http_settings_for(const CheckOptions& options) {
    return HttpSettings{std::string(kUpdaterName) + "/" + kUpdaterVersion, options.timeout, options.proxy,
                        options.ca_file};
}

Updater::Updater(UpdaterSettings settings, std::string current_version, Platform platform)
    : settings_(std::move(settings)), current_version_(std::move(current_version)), platform_(std::move(platform)) {}

std::optional<UpdateDescriptor> Updater::check(const CheckOptions& options) const {
    // All input checks run before any request, so a bad endpoint list, header or running version
    // fails without network traffic.
    require_secure_endpoints(settings_.endpoints);
    require_plain_headers(options.headers);
    const auto current = SemVer::parse(current_version_);
    if (!current) throw UpdateError("The running version `" + current_version_ + "` is not a semantic version");

    // A copy, so a target override affects only this call and the endpoint variables and the
    // platform keys below stay in agreement.
    Platform platform = platform_;
    if (options.target) platform.target = *options.target;
    const EndpointVariables vars{current_version_, platform.target, platform.arch, platform.bundle_type};

    HttpClient client(http_settings_for(options));
    std::optional<ReleaseManifest> manifest;
    std::optional<std::string> last_error;
    for (const auto& endpoint : settings_.endpoints) {
        const std::string url = fill_endpoint(endpoint, vars);
        auto [response, transport_error] = client.get_text(url, options.headers, "application/json", true);
        // A transport failure moves on to the next endpoint, and its message becomes the final
        // error if no endpoint succeeds. A non-2xx status such as 404 also moves on but records
        // nothing, so only the generic message remains when every endpoint answers that way.
        if (transport_error) {
            last_error = transport_error->message;
            continue;
        }
        if (response.status == 204) return std::nullopt;  // the server says: no update
        if (response.status >= 200 && response.status <= 299) {
            manifest = parse_release_manifest(response.body);
            break;
        }
    }
    if (!manifest) throw UpdateError(last_error.value_or("Could not fetch a valid release JSON from the remote"));

    // With downgrades allowed, any version that is not identical (build metadata included) is
    // offered, so 1.2.0+b2 replaces a running 1.2.0. Otherwise only higher precedence counts, so a
    // manifest version 1.1.0 against a running 1.2.0 yields nothing.
    const bool offered = options.allow_downgrades ? !(manifest->version == *current)
                                                  : compare_precedence(manifest->version, *current) > 0;
    if (!offered) return std::nullopt;

    const DownloadChoice choice = choose_download(*manifest, platform_keys(platform));
    return UpdateDescriptor{current_version_,  manifest->version.to_string(), manifest->pub_date, manifest->notes,
                            manifest->raw,     choice.url,                    choice.signature,   options};
}

VerifiedPackage Updater::download(const UpdateDescriptor& update, const DownloadSink& sink) const {
    // Read both texts before fetching anything: a bad key or signature fails fast.
    const minisign::PublicKey key = minisign::decode_public_key(settings_.pubkey);
    const minisign::Signature signature = minisign::decode_signature(update.signature);

    HttpClient client(http_settings_for(update.options));
    std::vector<std::uint8_t> bytes;
    BodySink body;
    // Start events reach the sink only for a 2xx status, but chunks of any response are collected;
    // a non-2xx body is then discarded by the status check below.
    body.on_start = [&](long status, std::optional<std::uint64_t> length) {
        if (status >= 200 && status <= 299 && sink) sink(DownloadStarted{length});
    };
    body.on_chunk = [&](const char* data, std::size_t size) {
        bytes.insert(bytes.end(), data, data + size);
        if (sink) sink(DownloadProgress{size});
        return true;
    };
    auto [status, transport_error] =
        client.get(update.download_url, update.options.headers, "application/octet-stream", false, body);
    if (transport_error) throw UpdateError(transport_error->message);
    if (status < 200 || status > 299) throw UpdateError("Download request failed with status: " + std::to_string(status));
    // The sink sees Finished before verification, so a caller can receive Finished and then an
    // error from the signature check.
    if (sink) sink(DownloadFinished{});

    minisign::verify(key, signature, bytes);
    return VerifiedPackage(std::move(bytes));
}

}  // namespace vortell::updater
