/*
 * Asks the API for its manifest although the channel has already answered, and compares the two
 * field by field as text. Every way out leaves a sentence in facts.fallback: an address refused
 * before any request, a failed fetch, the same release, or the differences found. Only differing
 * releases become a warning; the rest are plain step lines, and facts.error is never set here.
 */
#include "check_comparison.hpp"

#include "base/text.hpp"
#include "release/fetch.hpp"
#include "release/source.hpp"

namespace velmarion::release_tool {
namespace {

// "version: channel 2.4.1, API 2.4.0; size: …" for the compared fields in which two manifests
// differ, in the order of the checks; empty when they name the same release.
std::string differences(const InstallerManifest& channel, const InstallerManifest& api) {
  std::string text;
  for (const std::size_t index : FIELD_CHECK_ORDER) {
    const ManifestField& field = MANIFEST_FIELDS[index];
    if (field.comparison == FieldComparison::Omitted) continue;
    // Both manifests go through the same rendering, so the text compared is exactly the text
    // printed when it differs.
    const std::string ours = value_text(field, channel);
    const std::string theirs = value_text(field, api);
    const bool same = field.comparison == FieldComparison::IgnoringAsciiCase
                          ? equal_ignoring_ascii_case(ours, theirs)
                          : ours == theirs;
    if (same) continue;
    if (!text.empty()) text += "; ";
    text += std::string(field.name) + ": channel " + ours + ", API " + theirs;
  }
  return text;
}

}  // namespace

// facts.manifest has to be set before the call, because it is dereferenced without a test once the
// API has answered; CheckObserver::found stores it first.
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
  const std::string different = differences(*facts.manifest, *answer);
  if (different.empty()) {
    facts.fallback = "names the same release";
    steps.say("api", address + " " + *facts.fallback);
    return;
  }
  facts.fallback = "names another release: " + different;
  steps.warn(facts, "the channel and the API name different releases: " + different);
}

}  // namespace velmarion::release_tool
