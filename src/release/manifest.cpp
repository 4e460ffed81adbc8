#include "release/manifest.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <new>
#include <set>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "release/texts.hpp"

namespace velmarion {
namespace {

using Json = nlohmann::json;

inline constexpr std::string_view PACKAGE_URL_PREFIX = "https://";
inline constexpr std::size_t SHA256_HEX_LENGTH = 64;

// The five fields in their declared order, which is also the order of the array form.
enum Field : std::size_t { VERSION, URL, SHA256, SIGNATURE, SIZE, FIELD_COUNT };
inline constexpr std::array<std::string_view, FIELD_COUNT> FIELD_NAMES = {
    "version", "url", "sha256", "signature", "size"};

std::string* text_field(InstallerManifest& manifest, std::size_t field) {
  switch (field) {
    case VERSION: return &manifest.version;
    case URL: return &manifest.url;
    case SHA256: return &manifest.sha256;
    case SIGNATURE: return &manifest.signature;
    default: return nullptr;
  }
}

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

  bool number_unsigned(number_unsigned_t value) override {
    if (skip_depth_ > 0 || pending_ == UNKNOWN) return scalar();
    if (pending_ != SIZE) return false;
    manifest_.size = value;
    return filled();
  }

  bool string(string_t& value) override {
    if (skip_depth_ > 0 || pending_ == UNKNOWN) return scalar();
    std::string* target = text_field(manifest_, pending_);
    if (target == nullptr) return false;
    *target = std::move(value);
    return filled();
  }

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
      if (name == FIELD_NAMES[field]) pending_ = field;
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
    pending_ = kind == State::InArray ? VERSION : UNKNOWN;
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

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

}  // namespace

PackageDescription package_of(const InstallerManifest& manifest) {
  return PackageDescription{manifest.url, manifest.size, manifest.sha256, manifest.signature};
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
  if (is_blank(manifest.version)) return fail(VERSION_EMPTY_TEXT);
  if (!manifest.url.starts_with(PACKAGE_URL_PREFIX)) return fail(URL_NOT_HTTPS_TEXT);
  if (manifest.size == 0 || manifest.size > MAX_PACKAGE_SIZE) return fail(SIZE_INVALID_TEXT);
  if (manifest.sha256.size() != SHA256_HEX_LENGTH ||
      !std::all_of(manifest.sha256.begin(), manifest.sha256.end(), is_hex_digit)) {
    return fail(SHA256_INVALID_TEXT);
  }
  if (is_blank(manifest.signature)) return fail(SIGNATURE_EMPTY_TEXT);
  return {};
}

}  // namespace velmarion
