// Pieces of the manifest request that are checked on their own.
#pragma once

#include <string>
#include <string_view>

#include "webshell/result.hpp"
#include "webshell/url/url.hpp"

namespace webshell::update {

// The build's operating system and architecture, as release manifests name them.
#ifdef _WIN32
inline constexpr std::string_view TARGET = "windows";
#else
inline constexpr std::string_view TARGET = "linux";
#endif
inline constexpr std::string_view ARCH = "x86_64";

// A strict RFC 3339 date-time ("2024-05-01T12:30:00Z", "…+08:00", with an
// optional fraction of a second). A date alone is not one.
bool is_rfc3339_date_time(std::string_view text);

// The running version for a URL: control characters, "+" and bytes above
// 0x7F percent-encoded with upper-case hex digits.
std::string encode_version_for_url(std::string_view version);

// The request URL of an endpoint: its normalised text with the template
// variables {{current_version}}, {{target}} and {{arch}} filled in, parsed
// again; an error naming the endpoint when the result is no URL.
Result<url::Url> endpoint_request_url(const url::Url& endpoint, std::string_view current_version,
                                      std::string_view target, std::string_view arch);

}  // namespace webshell::update
