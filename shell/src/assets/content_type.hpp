#pragma once
// Content type of a served file: first from the content's leading bytes (a table of published
// file signatures), then from the path's extension.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vortell::assets {

// The type recognised from the leading bytes, if any.
std::optional<std::string> sniff_content_type(std::span<const std::uint8_t> content);
// The type for the extension table (text after the last "."; "text/html" when unknown).
std::string content_type_for_extension(std::string_view path);
// Signature first (not for ".svg", and a "text/plain" result does not count), then extension.
std::string content_type(std::string_view path, std::span<const std::uint8_t> content);

}  // namespace vortell::assets
