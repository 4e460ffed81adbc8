/*
 * Follows a release address from the environment to the final check.
 * ReleaseSource::from_environment combines two variables with the test settings into a channel
 * address and an API address, manifest_addresses turns those into the channel file at index 0 and
 * the API query at index 1, and is_allowed_release_address judges a finished address. The
 * environment tests set both variables through ScopedEnv before reading them, so values from the
 * surrounding shell do not decide the outcome. A failed expectation in a table prints the row's
 * name or its address.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "release/source.hpp"
#include "support/scoped_env.hpp"
#include "support/test_settings.hpp"

namespace velmarion {
namespace {

constexpr const char* CHANNEL_VARIABLE = "VELMARION_INSTALLER_CHANNEL_URL";
constexpr const char* API_VARIABLE = "VELMARION_INSTALLER_API_URL";

using testing::ScopedEnv;

// A variable given as nullopt is unset for the row, while an empty string is a set value: the row
// with empty values expects empty addresses back, not the defaults.
struct EnvironmentCase {
  const char* name;
  std::optional<std::string> channel;
  std::optional<std::string> api;
  std::string expected_channel;
  std::string expected_api;
};

// Text that is not valid UTF-8 counts as no value. The byte 0xFF cannot occur in UTF-8, and 0xC0
// 0xAF is an overlong form of the slash, which the encoding forbids, so that row expects both
// defaults.
TEST(ReleaseSource, TakesSetVariablesVerbatimAndFallsBackOtherwise) {
  const std::string default_channel = testing::test_settings().source.channel_url;
  const std::string default_api = testing::test_settings().source.api_base_url;
  const std::vector<EnvironmentCase> cases = {
      {"both unset", std::nullopt, std::nullopt, default_channel, default_api},
      {"both set", "http://127.0.0.1:8080/", "https://api.example/", "http://127.0.0.1:8080/",
       "https://api.example/"},
      {"only the API set", std::nullopt, "https://api.example", default_channel,
       "https://api.example"},
      {"empty values are kept", "", "", "", ""},
      {"white space is not trimmed", "  https://a.example/  ", "\t", "  https://a.example/  ",
       "\t"},
      {"non-ASCII kept", "https://例子.example/频道", default_api, "https://例子.example/频道",
       default_api},
      {"invalid UTF-8 gives the default", "https://a.example/\xFF", "\xC0\xAF", default_channel,
       default_api},
  };
  for (const auto& c : cases) {
    // Both guards must stand before from_environment runs, because it reads the variables during
    // that call.
    ScopedEnv channel(CHANNEL_VARIABLE, c.channel);
    ScopedEnv api(API_VARIABLE, c.api);
    const ReleaseSource source = ReleaseSource::from_environment(testing::test_settings().source);
    EXPECT_EQ(source.channel_url, c.expected_channel) << c.name;
    EXPECT_EQ(source.api_base_url, c.expected_api) << c.name;
  }
}

TEST(ReleaseSource, DefaultsNameTheChannelFileAndTheApiQuery) {
  ScopedEnv channel(CHANNEL_VARIABLE, std::nullopt);
  ScopedEnv api(API_VARIABLE, std::nullopt);
  const auto addresses = manifest_addresses(ReleaseSource::from_environment(testing::test_settings().source));
  // Plain concatenation matches because the default address has no trailing slash;
  // manifest_addresses would drop one and the texts would differ.
  EXPECT_EQ(addresses[0], testing::test_settings().source.channel_url + "/darwin-x86_64.json");
  // The equality above holds for whatever channel address the settings carry; this pins the
  // literal end of its path.
  EXPECT_TRUE(addresses[0].ends_with("/vc/desktop/channels/stable/darwin-x86_64.json"));
  EXPECT_EQ(addresses[1], testing::test_settings().source.api_base_url +
                              "/v1/desktop/installer/latest?target=darwin&arch=x86_64&channel=stable");
}

// The inner braces of a row fill the channel address first and the API address second, and the two
// expected texts follow in that order.
struct AddressCase {
  const char* name;
  ReleaseSource source;
  std::string channel;
  std::string api;
};

// A path of //a// loses its last two slashes, keeps the inner pair and gains one with the file
// name, giving //a/darwin-x86_64.json. The suffix is appended as text, so it also lands behind an
// existing query or a closing space.
TEST(ManifestAddresses, DropAllTrailingSlashesAndChangeNothingElse) {
  const std::string api_path = "/v1/desktop/installer/latest?target=darwin&arch=x86_64&channel=stable";
  const std::vector<AddressCase> cases = {
      {"no trailing slash", {"https://c.example/stable", "https://api.example"},
       "https://c.example/stable/darwin-x86_64.json", "https://api.example" + api_path},
      {"one trailing slash", {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/"},
       "http://127.0.0.1:8080/darwin-x86_64.json", "http://127.0.0.1:8081" + api_path},
      {"several trailing slashes", {"https://c.example/stable///", "https://api.example//"},
       "https://c.example/stable/darwin-x86_64.json", "https://api.example" + api_path},
      {"empty values", {"", ""}, "/darwin-x86_64.json", api_path},
      {"only slashes", {"///", "/"}, "/darwin-x86_64.json", api_path},
      {"spaces and an existing query kept", {" https://c.example/s?x=1 ", "https://a.example?k=v"},
       " https://c.example/s?x=1 /darwin-x86_64.json", "https://a.example?k=v" + api_path},
      {"inner slashes kept", {"https://c.example//a//", "https://a.example/b//c/"},
       "https://c.example//a/darwin-x86_64.json", "https://a.example/b//c" + api_path},
  };
  for (const auto& c : cases) {
    const auto addresses = manifest_addresses(c.source);
    EXPECT_EQ(addresses[0], c.channel) << c.name;
    EXPECT_EQ(addresses[1], c.api) << c.name;
  }
}

// As the rows show, the match is case-sensitive and starts at the first character. The loopback
// form needs its colon right after the final 1, so a host ending in 10 fails, and so does one
// without a port. A bare https scheme passes, so true does not promise that a host is present.
TEST(ReleaseAddressRule, AllowsHttpsAndTheLoopbackPortPrefixOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://c.example/stable/darwin-x86_64.json", true},
      {"http://127.0.0.1:8080/darwin-x86_64.json", true},
      {"http://127.0.0.1:", true},
      // the loopback exception names this machine only: no user part, no other host
      {"http://127.0.0.1:@example.net/darwin-x86_64.json", false},
      {"http://127.0.0.1:80@example.net/darwin-x86_64.json", false},
      {"http://127.0.0.1:8080?x=1", true},
      {"https://", true},
      {"http://127.0.0.1/feed/darwin-x86_64.json", false},
      {"http://localhost:8080/darwin-x86_64.json", false},
      {"http://127.0.0.10:8080/darwin-x86_64.json", false},
      {"http://[::1]:8080/darwin-x86_64.json", false},
      {"HTTPS://c.example/darwin-x86_64.json", false},
      {"Https://c.example/darwin-x86_64.json", false},
      {"HTTP://127.0.0.1:8080/darwin-x86_64.json", false},
      {" https://c.example/darwin-x86_64.json", false},
      {"http://c.example/darwin-x86_64.json", false},
      {"/darwin-x86_64.json", false},
      {"", false},
  };
  for (const auto& [address, allowed] : cases) {
    EXPECT_EQ(is_allowed_release_address(address), allowed) << address;
  }
}

}  // namespace
}  // namespace velmarion
