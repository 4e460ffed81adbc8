// The check's look at the installer's fallback: the release the API names beside the channel's.
#pragma once

#include "check_facts.hpp"
#include "check_settings.hpp"
#include "net/http_client.hpp"

namespace velmarion::release_tool {

// The installer asks the API only when the channel fails. The check asks it anyway, with the
// installer's own attempt, so that a fallback naming another release shows up before users meet
// it: what it says goes into facts.fallback, a different release into a warning.
void compare_with_api(HttpsClient& client, const CheckSettings& settings, const Steps& steps,
                      Facts& facts);

}  // namespace velmarion::release_tool
