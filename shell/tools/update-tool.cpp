// Release engineers' probe for the update installer.
//   update-tool check <endpoint> --current-version V [options]
//       asks the endpoint as the program would and prints the update descriptor as JSON
//   update-tool download <endpoint> --current-version V --pubkey KEY --out FILE [options]
//       checks, downloads, verifies and writes the verified package
//   update-tool verify <file> <pubkey> <signature>
//       verifies a file against a minisign public key and signature
// KEY and signature arguments name files holding either the minisign text or its Base64 form
// (the form the manifest and the release JSON carry).
// Options: --target T --arch A --bundle-type B --allow-downgrades --header "Name: value"
//          --timeout-ms N --proxy URL --ca-file PEM (extra trusted certificates)
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "updater/error.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

namespace {

using namespace vortell::updater;

// Also thrown as the error message when arguments do not fit a command.
constexpr const char* kUsage =
    "usage: update-tool check <endpoint> --current-version V [options]\n"
    "       update-tool download <endpoint> --current-version V --pubkey FILE --out FILE [options]\n"
    "       update-tool verify <file> <pubkey-file> <signature-file>\n"
    "options: --target T --arch A --bundle-type B --allow-downgrades --header \"Name: value\"\n"
    "         --timeout-ms N --proxy URL --ca-file PEM\n";

// Reads the file's entire contents unchanged, including any trailing newline.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UpdateError("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// rfind with position 0 only checks for the prefix at the start.
bool is_minisign_text(const std::string& text) { return text.rfind("untrusted comment:", 0) == 0; }

minisign::PublicKey load_public_key(const std::string& path) {
    const std::string text = read_file(path);
    // A file starting with the minisign comment line is parsed as text. Anything else is decoded
    // as the Base64 form.
    return is_minisign_text(text) ? minisign::parse_public_key_file(text) : minisign::decode_public_key(text);
}

minisign::Signature load_signature(const std::string& path) {
    const std::string text = read_file(path);
    return is_minisign_text(text) ? minisign::parse_signature_file(text) : minisign::decode_signature(text);
}

// The Base64 setting form of a public key file, whichever form the file holds.
std::string pubkey_setting(const std::string& path) {
    std::string text = read_file(path);
    if (!is_minisign_text(text)) return text;
    // The buffer is larger than Base64 needs. For 100 bytes it gives 141, while the encoding needs
    // 136 characters plus a NUL.
    std::string out(text.size() * 4 / 3 + 8, '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // Shrinks the string to the encoded text, which stops at the NUL written by sodium_bin2base64.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

struct Arguments {
    std::vector<std::string> positional;
    std::string current_version;
    std::string pubkey_file;
    std::string out_file;
    // Starts as this machine's platform. --target, --arch and --bundle-type override single
    // fields.
    Platform platform = current_platform();
    CheckOptions options;
};

Arguments parse(int argc, char** argv) {
    Arguments a;
    // Starts at 2 because argv[1] is the command word.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and advances i past it.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UpdateError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--current-version") a.current_version = value();
        else if (arg == "--pubkey") a.pubkey_file = value();
        else if (arg == "--out") a.out_file = value();
        else if (arg == "--target") a.platform.target = value();
        else if (arg == "--arch") a.platform.arch = value();
        else if (arg == "--bundle-type") a.platform.bundle_type = value();
        else if (arg == "--allow-downgrades") a.options.allow_downgrades = true;
        else if (arg == "--timeout-ms") a.options.timeout = std::chrono::milliseconds(std::stol(value()));
        else if (arg == "--proxy") a.options.proxy = value();
        else if (arg == "--ca-file") a.options.ca_file = value();
        else if (arg == "--header") {
            const std::string header = value();
            // Example: "X-Token:  abc" gives the name "X-Token" and the value "abc". "X-Empty:"
            // gives an empty value. Spaces in the name are kept.
            const auto colon = header.find(':');
            if (colon == std::string::npos) throw UpdateError("--header takes \"Name: value\"");
            const auto start = header.find_first_not_of(' ', colon + 1);
            a.options.headers.emplace_back(header.substr(0, colon),
                                           start == std::string::npos ? "" : header.substr(start));
        } else if (arg.rfind("--", 0) == 0) throw UpdateError("unknown option " + arg);
        else a.positional.push_back(arg);
    }
    return a;
}

nlohmann::json descriptor_json(const UpdateDescriptor& d) {
    return {{"current_version", d.current_version},
            {"version", d.version},
            {"date", d.date ? nlohmann::json(*d.date) : nlohmann::json(nullptr)},
            {"body", d.body ? nlohmann::json(*d.body) : nlohmann::json(nullptr)},
            {"download_url", d.download_url},
            {"signature", d.signature},
            {"raw_json", d.raw_json}};
}

std::optional<UpdateDescriptor> run_check(const Arguments& a, const std::string& pubkey) {
    // Exactly one positional argument, the endpoint, and a current version are required.
    if (a.positional.size() != 1 || a.current_version.empty()) throw UpdateError(kUsage);
    const Updater updater(UpdaterSettings{{a.positional[0]}, pubkey}, a.current_version, a.platform);
    return updater.check(a.options);
}

int check(const Arguments& a) {
    // No key is passed, because checking only reads the descriptor.
    const auto update = run_check(a, "");
    if (!update) {
        std::cout << "no update\n";
        return 0;
    }
    std::cout << descriptor_json(*update).dump(2) << "\n";
    return 0;
}

int download(const Arguments& a) {
    if (a.pubkey_file.empty() || a.out_file.empty()) throw UpdateError(kUsage);
    // The key is converted to the Base64 form the settings expect before any request is made.
    const std::string pubkey = pubkey_setting(a.pubkey_file);
    const auto update = run_check(a, pubkey);
    if (!update) {
        std::cout << "no update\n";
        return 0;
    }
    // A second Updater with the same settings performs the download.
    const Updater updater(UpdaterSettings{{a.positional[0]}, pubkey}, a.current_version, a.platform);
    std::uint64_t received = 0;
    // Progress events only add to the total, so "finished" prints the sum of all chunk lengths
    // received.
    const VerifiedPackage package = updater.download(*update, [&](const DownloadEvent& event) {
        if (auto* started = std::get_if<DownloadStarted>(&event)) {
            std::cout << "started "
                      << (started->content_length ? std::to_string(*started->content_length) : "unknown-length")
                      << "\n";
        } else if (auto* progress = std::get_if<DownloadProgress>(&event)) {
            received += progress->chunk_length;
        } else {
            std::cout << "finished " << received << "\n";
        }
    });
    // The file is opened only after download has returned the package, so nothing is written for a
    // download that fails.
    std::ofstream out(a.out_file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(package.bytes().data()), static_cast<std::streamsize>(package.bytes().size()));
    // The stream state covers both the open and the write.
    if (!out) throw UpdateError("cannot write " + a.out_file);
    std::cout << "verified " << update->version << " -> " << a.out_file << "\n";
    return 0;
}

int verify(const Arguments& a) {
    // The positional order is the data file, then the public key, then the signature.
    if (a.positional.size() != 3) throw UpdateError(kUsage);
    const std::string data = read_file(a.positional[0]);
    const auto signature = load_signature(a.positional[2]);
    minisign::verify(load_public_key(a.positional[1]), signature,
                     std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    // Printed only when minisign::verify returns.
    std::cout << "signature verified\ntrusted comment: " << signature.trusted_comment << "\n";
    return 0;
}

}  // namespace

// Exit codes are 2 for usage errors, 1 for any thrown error and 0 otherwise, including when there
// is no update.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string command = argv[1];
    try {
        // Options are parsed before the command is checked, so a bad option is reported with exit
        // code 1 even when the command word is unknown.
        const Arguments args = parse(argc, argv);
        if (command == "check") return check(args);
        if (command == "download") return download(args);
        if (command == "verify") return verify(args);
        std::cerr << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
}
