// PrivateRoots: the built-in roots as every transfer of a client is given them; from memory
// where the loaded libcurl takes a blob, else from a private copy in a file of their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/temp_folder.hpp"

namespace velmarion {

// The private folder's name in the temporary folder, before mkdtemp's six characters.
inline constexpr std::string_view PRIVATE_ROOTS_PREFIX = "velmarion-roots-";

class PrivateRoots {
 public:
  // `roots_pem` must outlive the value. Where the library takes no blob, writes roots.pem,
  // created exclusively and readable by this user only, in a fresh private folder (mkdtemp's
  // 0700) that goes with the value.
  static Result<PrivateRoots> create(std::string_view roots_pem);

  std::string_view pem() const { return pem_; }
  // The private copy's path; nullptr where the roots go as a blob.
  const char* file() const { return folder_ ? file_.c_str() : nullptr; }

 private:
  std::string_view pem_;
  std::optional<TempFolder> folder_;
  std::string file_;
};

}  // namespace velmarion
