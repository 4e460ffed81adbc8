/*
 * Turns the settings and the collected facts into the closing text or JSON object; nothing is
 * printed here. The two line builders each rely on the facts their outcome fills in, so the caller
 * has to pick one by facts.error. json_report tests each optional fact instead and serves both
 * outcomes.
 */
#include "check_report.hpp"

#include "base/failure_line.hpp"
#include "release/manifest.hpp"
#include "release/source.hpp"

namespace velmarion::release_tool {
namespace {

using Json = nlohmann::ordered_json;

// Both branches are wrapped in Json to give the conditional one type. It suits values that Json
// takes directly; a path or a signature is turned into text by hand below.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// The manifest, address, signature and bundle identifier must all be set: each is dereferenced
// without a test.
std::string ok_line(const CheckSettings& settings, const Facts& facts) {
  const InstallerManifest& manifest = *facts.manifest;
  std::string line = "OK: Velmarion " + manifest.version + " from " + *facts.address +
                     ": " + std::to_string(manifest.size) + " bytes, SHA-256 " + manifest.sha256 +
                     ", signed by key " + minisign::key_id_text(facts.signature->key_id);
  if (settings.key_argument) line += " (given with --public-key)";
  line += ", trusted comment \"" + facts.signature->trusted_comment + "\", bundle " +
          *facts.bundle_identifier;
  if (settings.roots_file) line += "; TLS trusted " + *settings.roots_file + ", not the built-in roots";
  return line;
}

std::string failed_line(const Facts& facts) {
  return "FAILED in " + std::string(facts.failed_step) + ": " + facts.error->one_line();
}

Json json_report(const CheckSettings& settings, const Facts& facts) {
  const std::array<std::string, 2> addresses = manifest_addresses(settings.installer.source);
  const InstallerManifest* manifest = facts.manifest ? &*facts.manifest : nullptr;
  // ordered_json keeps keys in the order they are added, so the order of the assignments below is
  // the order of the report.
  Json report;
  report["ok"] = !facts.error;
  report["step"] = facts.error ? Json(std::string(facts.failed_step)) : Json(nullptr);
  report["message"] = facts.error ? Json(facts.error->one_line()) : Json(nullptr);
  report["failure_line"] =
      facts.error ? Json(failure_line(facts.error->one_line())) : Json(nullptr);
  report["channel"] = addresses[0];
  report["api"] = addresses[1];
  report["roots"] = settings.roots_file ? Json(*settings.roots_file) : Json("built-in");
  report["public_key"] = settings.key_argument ? Json(*settings.key_argument) : Json("built-in");
  report["address"] = or_null(facts.address);
  for (const std::size_t index : FIELD_CHECK_ORDER) {
    const ManifestField& field = MANIFEST_FIELDS[index];
    if (field.comparison == FieldComparison::Omitted) continue;
    // Looking the key up adds it, so the field shows as null even without a manifest. The
    // reference is used before the next key goes in, because adding one may move the stored
    // entries.
    Json& value = report[std::string(field.name)];
    // The value is taken in its own type, so the size stays a JSON number, unlike the text that
    // value_text gives for comparing.
    value = manifest == nullptr
                ? Json(nullptr)
                : visit_field(field, *manifest, [](const auto& kept, const auto&) { return Json(kept); });
  }
  report["key_id"] =
      facts.signature ? Json(minisign::key_id_text(facts.signature->key_id)) : Json(nullptr);
  report["trusted_comment"] =
      facts.signature ? Json(facts.signature->trusted_comment) : Json(nullptr);
  report["bundle_identifier"] = or_null(facts.bundle_identifier);
  report["fallback"] = or_null(facts.fallback);
  report["warnings"] = facts.warnings;
  report["kept"] = facts.kept ? Json(facts.kept->string()) : Json(nullptr);
  return report;
}

}  // namespace velmarion::release_tool
