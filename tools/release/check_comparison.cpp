#include "check_comparison.hpp"

#include "base/text.hpp"
#include "release/fetch.hpp"
#include "release/source.hpp"

namespace velmarion::release_tool {
namespace {

// "version: channel 2.4.1, API 2.4.0; size: …" for the fields in which two manifests differ (the
// digests in either case); empty when they name the same release.
std::string differences(const InstallerManifest& channel, const InstallerManifest& api) {
  std::string text;
  const auto add = [&](std::string_view field, const std::string& ours, const std::string& theirs) {
    if (!text.empty()) text += "; ";
    text += std::string(field) + ": channel " + ours + ", API " + theirs;
  };
  if (channel.version != api.version) add("version", channel.version, api.version);
  if (channel.url != api.url) add("url", channel.url, api.url);
  if (channel.size != api.size) add("size", std::to_string(channel.size), std::to_string(api.size));
  if (!equal_ignoring_ascii_case(channel.sha256, api.sha256)) {
    add("sha256", channel.sha256, api.sha256);
  }
  return text;
}

}  // namespace

void compare_with_api(HttpsClient& client, const CheckSettings& settings, const Steps& steps,
                      Facts& facts) {
  const std::string address = manifest_addresses(settings.installer.source)[1];
  if (!is_allowed_release_address(address)) {
    facts.fallback = "not asked: " + address + " is not an HTTPS address";
    steps.say("api", *facts.fallback);
    return;
  }
  Result<InstallerManifest> answer = fetch_manifest(client, address);
  if (!answer) {
    facts.fallback = "fails: " + address + ": " + answer.error().one_line();
    steps.say("api", "the installer's fallback " + *facts.fallback);
    return;
  }
  const std::string different = differences(facts.lookup->manifest, *answer);
  if (different.empty()) {
    facts.fallback = "names the same release";
    steps.say("api", address + " " + *facts.fallback);
    return;
  }
  facts.fallback = "names another release: " + different;
  steps.warn(facts, "the channel and the API name different releases: " + different);
}

}  // namespace velmarion::release_tool
