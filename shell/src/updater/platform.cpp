/*
 * Builds this build's Platform from compile-time macros and turns it into the keys looked up in a
 * release manifest, most specific first.
 */
#include "platform.hpp"

// The packaging step sets this (CMake option VORTELL_BUNDLE_TYPE); a plain build is "unknown".
#ifndef VORTELL_BUNDLE_TYPE
#define VORTELL_BUNDLE_TYPE "unknown"
#endif

namespace vortell::updater {
namespace {

// An operating system not listed here gives "unknown", which still forms a key.
constexpr const char* build_target() {
#if defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "macos";
#elif defined(__linux__)
    return "linux";
#else
    return "unknown";
#endif
}

// Only 64-bit RISC-V is recognised; any other processor is "unknown".
constexpr const char* build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

}  // namespace

Platform current_platform() {
    return Platform{build_target(), build_arch(), VORTELL_BUNDLE_TYPE};
}

// Example: {"linux","x86_64","deb"} gives {"linux-x86_64-deb","linux-x86_64"}. An empty or
// "unknown" bundle type gives only {"linux-x86_64"}.
std::vector<std::string> platform_keys(const Platform& platform) {
    const std::string generic = platform.target + "-" + platform.arch;
    if (platform.bundle_type.empty() || platform.bundle_type == "unknown") return {generic};
    return {generic + "-" + platform.bundle_type, generic};
}

}  // namespace vortell::updater
