#include "release/manifest.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <new>
#include <set>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "release/texts.hpp"

namespace velmarion {
namespace {

using Json = nlohmann::json;

inline constexpr std::size_t SHA256_HEX_LENGTH = 64;
inline constexpr std::size_t FIELD_COUNT = MANIFEST_FIELDS.size();

// Reads the manifest straight from the parser's events. The parser keeps its own nesting on a
// heap stack, and values under unknown keys are only counted through, so neither a deep nor a
// large unknown value builds anything. Returning false stops the parse at the first violation.
class ManifestReader final : public nlohmann::json_sax<Json> {
 public:
  bool complete() const { return state_ == State::Done; }
  InstallerManifest take() { return std::move(manifest_); }

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return false; }

  bool number_unsigned(number_unsigned_t value) override { return value_read(value); }
  bool string(string_t& value) override { return value_read(std::move(value)); }

  bool start_object(std::size_t) override { return start_container(State::InObject); }
  bool start_array(std::size_t) override { return start_container(State::InArray); }

  bool end_object() override { return end_container(); }
  bool end_array() override { return end_container(); }

  bool key(string_t& name) override {
    if (skip_depth_ > 0) return true;
    if (state_ != State::InObject) return false;
    // Any key, known or not, may occur once only.
    if (!seen_keys_.insert(name).second) return false;
    pending_ = UNKNOWN;
    for (std::size_t field = 0; field < FIELD_COUNT; ++field) {
      if (name == MANIFEST_FIELDS[field].name) pending_ = field;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception&) override {
    return false;
  }

 private:
  enum class State { Start, InObject, InArray, Done };
  static constexpr std::size_t UNKNOWN = FIELD_COUNT;

  // A scalar is fine only where it is skipped: inside or directly under an unknown key.
  bool scalar() { return skip_depth_ > 0 || (state_ == State::InObject && pending_ == UNKNOWN); }

  // A string or an integer: kept in the pending field when that field is of its kind.
  template <class Value>
  bool value_read(Value value) {
    if (skip_depth_ > 0 || pending_ == UNKNOWN) return scalar();
    if (pending_ >= FIELD_COUNT) return false;
    const bool kept = visit_field(MANIFEST_FIELDS[pending_], manifest_,
                                  [&](auto& member, const auto&) {
                                    if constexpr (std::is_same_v<decltype(member), Value&>) {
                                      member = std::move(value);
                                      return true;
                                    } else {
                                      return false;
                                    }
                                  });
    return kept && filled();
  }

  bool filled() {
    filled_[pending_] = true;
    if (state_ == State::InArray) {
      ++array_index_;
      pending_ = array_index_ < FIELD_COUNT ? array_index_ : FIELD_COUNT + 1;
    }
    return true;
  }

  bool start_container(State kind) {
    if (skip_depth_ > 0 || (state_ == State::InObject && pending_ == UNKNOWN)) {
      ++skip_depth_;
      return true;
    }
    if (state_ != State::Start) return false;
    state_ = kind;
    // In the array form the fields come in their declared order.
    pending_ = kind == State::InArray ? 0 : UNKNOWN;
    return true;
  }

  bool end_container() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    for (bool present : filled_) {
      if (!present) return false;
    }
    state_ = State::Done;
    return true;
  }

  State state_ = State::Start;
  // Where the next value goes: a field, UNKNOWN for an unknown key, past the end otherwise.
  std::size_t pending_ = UNKNOWN;
  std::size_t array_index_ = 0;
  std::size_t skip_depth_ = 0;
  std::array<bool, FIELD_COUNT> filled_{};
  std::set<std::string, std::less<>> seen_keys_;
  InstallerManifest manifest_;
};

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool is_not_blank(std::string_view text) { return !trim_unicode_whitespace(text).empty(); }

bool is_package_size(std::uint64_t size) { return size != 0 && size <= MAX_PACKAGE_SIZE; }

bool is_sha256_hex(std::string_view text) {
  return text.size() == SHA256_HEX_LENGTH && std::all_of(text.begin(), text.end(), is_hex_digit);
}

bool passes(const ManifestField& field, const InstallerManifest& manifest) {
  return visit_field(field, manifest,
                     [](const auto& value, const auto& slot) { return slot.valid(value); });
}

std::string value_text(const ManifestField& field, const InstallerManifest& manifest) {
  return visit_field(field, manifest, [](const auto& value, const auto&) -> std::string {
    if constexpr (std::is_same_v<decltype(value), const std::string&>) {
      return value;
    } else {
      return std::to_string(value);
    }
  });
}

Result<InstallerManifest> parse_manifest(std::string_view body) {
  const auto decode_error = fail(DECODE_ERROR_TEXT);
  // The JSON reader takes a NUL byte for the end of input, which would let anything after one
  // through, and it skips a byte order mark; neither belongs to a JSON text.
  if (body.find('\0') != std::string_view::npos) return decode_error;
  if (body.starts_with("\xEF\xBB\xBF")) return decode_error;

  ManifestReader reader;
  try {
    const bool parsed = Json::sax_parse(body.data(), body.data() + body.size(), &reader,
                                        Json::input_format_t::json, /*strict=*/true);
    if (!parsed || !reader.complete()) return decode_error;
  } catch (const Json::exception&) {
    return decode_error;
  } catch (const std::bad_alloc&) {
    return decode_error;
  }
  return reader.take();
}

Status validate_manifest(const InstallerManifest& manifest) {
  for (const std::size_t index : FIELD_CHECK_ORDER) {
    const ManifestField& field = MANIFEST_FIELDS[index];
    if (!passes(field, manifest)) return fail(field.refusal);
  }
  return {};
}

Result<std::string> write_manifest(const InstallerManifest& manifest, int indent) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const ManifestField& field : MANIFEST_FIELDS) {
    const bool written = visit_field(field, manifest, [&](const auto& value, const auto&) {
      if constexpr (std::is_same_v<decltype(value), const std::string&>) {
        if (!is_valid_utf8(value)) return false;
      }
      object[std::string(field.name)] = value;
      return true;
    });
    if (!written) return fail("a text of the manifest is not UTF-8");
  }
  try {
    return object.dump(indent);
  } catch (const nlohmann::json::exception&) {
    return fail("a text of the manifest is not UTF-8");
  }
}

}  // namespace velmarion
