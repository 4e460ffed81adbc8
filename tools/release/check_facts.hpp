// What `velmarion-release check` learns as it goes, and the step lines it prints meanwhile.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "package/minisign_format.hpp"
#include "release/manifest.hpp"
#include "release/pipeline.hpp"

namespace velmarion::release_tool {

// Everything the check learnt, for the last line or the JSON object.
struct Facts {
  std::optional<InstallerManifest> manifest;  // what the lookup found
  std::optional<std::string> address;         // the manifest address that answered
  std::optional<std::string> fallback;  // what the API says while the channel answers
  std::optional<minisign::Signature> signature;
  std::optional<std::string> bundle_identifier;
  std::optional<std::filesystem::path> kept;
  std::vector<std::string> warnings;
  std::string_view failed_step;  // the failure's label: a step's name
  std::optional<InstallerError> error;
};

// The step lines, on standard output as they happen; none with --json.
class Steps {
 public:
  explicit Steps(bool quiet) : quiet_(quiet) {}
  // A line of the run's own: of one of its steps, under the step's name.
  void say(PipelineStep step, const std::string& text) const { say(step_entry(step).name, text); }
  // A line of the check's own ("roots", "key", "api", "keep").
  void say(std::string_view topic, const std::string& text) const {
    if (quiet_) return;
    std::fprintf(stdout, "%.*s: %s\n", static_cast<int>(topic.size()), topic.data(), text.c_str());
    std::fflush(stdout);
  }
  // A warning line, also kept among the facts.
  void warn(Facts& facts, std::string text) const {
    say("warning", text);
    facts.warnings.push_back(std::move(text));
  }

 private:
  bool quiet_;
};

}  // namespace velmarion::release_tool
