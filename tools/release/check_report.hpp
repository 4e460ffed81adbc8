// How `velmarion-release check` ends: the OK line, the FAILED line or the JSON object.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check_facts.hpp"
#include "check_settings.hpp"

namespace velmarion::release_tool {

// "OK: Velmarion 2.4.1 from ADDRESS: SIZE bytes, SHA-256 …, signed by key …": for a check that
// passed.
std::string ok_line(const CheckSettings& settings, const Facts& facts);

// "FAILED in STEP: MESSAGE": for a check that failed.
std::string failed_line(const Facts& facts);

// Every fact as one JSON object, null where the check did not get that far.
nlohmann::ordered_json json_report(const CheckSettings& settings, const Facts& facts);

}  // namespace velmarion::release_tool
