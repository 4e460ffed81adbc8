// The HTTP layer's own words for a failed request: each description typed once, and the forms
// the client builds from them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace velmarion {

// The outermost message of a failed request; all but BUILDER_ERROR are followed by for_url.
inline constexpr std::string_view BUILDER_ERROR = "builder error";
inline constexpr std::string_view SENDING_REQUEST_ERROR = "error sending request";
inline constexpr std::string_view FOLLOWING_REDIRECT_ERROR = "error following redirect";
inline constexpr std::string_view READING_BODY_ERROR = "error reading response body";
// A whole body that did not arrive in time, like one that arrived but is no valid answer, cannot be
// decoded; this one has no cause beneath it and no address after it.
inline constexpr std::string_view DECODING_BODY_ERROR = "error decoding response body";

// Beneath READING_BODY_ERROR: a body cut off before its end, whatever the TLS library calls it.
inline constexpr std::string_view BODY_CUT_OFF = "the connection ended before the body was complete";
// Beneath BUILDER_ERROR when libcurl gives no transfer handle.
inline constexpr std::string_view NO_TRANSFER = "cannot create a transfer";
// When libcurl gives no multi handle for a new client.
inline constexpr std::string_view NO_TRANSFER_MACHINERY = "cannot create the transfer machinery";
// Over the operating system's error when the private roots file cannot be made.
inline constexpr std::string_view ROOTS_NOT_STORED = "cannot store the built-in roots";

// "<description> for url (<url>)".
std::string for_url(std::string_view description, const std::string& url);

// Beneath SENDING_REQUEST_ERROR: no final head within the request limit.
std::string no_response_within(std::chrono::milliseconds limit);
// Beneath READING_BODY_ERROR: no body byte within the request limit.
std::string no_data_received_for(std::chrono::milliseconds limit);
// Beneath FOLLOWING_REDIRECT_ERROR: a redirect the address rule does not admit.
std::string redirect_refused(const std::string& target);
// For a status from 400 to 599: "HTTP status client error (404 Not Found)", or "… server error …".
std::string http_status_error(long status, const std::string& reason);

}  // namespace velmarion
