// What the HTTPS client says for libcurl's result codes: the installer's own words, so that the
// texts are the same whichever libcurl version and TLS library do the work.
#pragma once

#include <string>

#include "net/curl_library.hpp"

namespace velmarion {

// The description of a transfer result. Codes the client cannot meet fall back to the loaded
// library's own description.
std::string describe_curl_result(CURLcode code);

// The description of an address the URL parser refused: the same for every way of being
// malformed, as libraries of different versions name the same fault differently.
std::string describe_url_result(CURLUcode code);

}  // namespace velmarion
