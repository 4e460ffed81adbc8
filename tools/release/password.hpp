// Passwords for secret keys: typed on the terminal without echo, or read from a file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "secret_bytes.hpp"

namespace velmarion::release_tool {

// Far above any password a person types; a longer answer is refused rather than cut.
inline constexpr std::size_t MAX_PASSWORD_SIZE = 1024;

// The password of an existing key: the first line of `password_file` when one is given, else
// asked once on the controlling terminal with `prompt`.
Result<SecretBytes> existing_password(const std::optional<std::string>& password_file,
                                      const std::string& prompt);

// The password for a new key: the first line of `password_file`, or typed twice on the terminal.
// Refuses an empty password (that is what an unencrypted key is for) and two answers that differ.
Result<SecretBytes> new_password(const std::optional<std::string>& password_file);

}  // namespace velmarion::release_tool
