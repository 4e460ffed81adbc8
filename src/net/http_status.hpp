// The standard reason phrases of HTTP status codes, for answers that carry none of their own.
#pragma once

#include <string_view>

namespace velmarion {

// The registered phrase of `code` ("Not Found" for 404), or an empty text for an unknown code.
std::string_view standard_reason_phrase(long code);

}  // namespace velmarion
