# velmarion_embed_file(INPUT OUTPUT NAME): writes OUTPUT, a C++ source that defines
# `extern const std::string_view velmarion::NAME` holding the bytes of INPUT. CMake re-runs
# (and so regenerates OUTPUT) whenever INPUT changes.
function(velmarion_embed_file input output name)
  velmarion_bytes_literal("${input}" literal size)
  file(CONFIGURE OUTPUT ${output} CONTENT
"// Generated from ${input}; do not edit.
#include <string_view>
namespace velmarion {
namespace {
constexpr char k_bytes[] = ${literal};
}
extern const std::string_view ${name};
constexpr std::string_view ${name}{k_bytes, ${size}};
}  // namespace velmarion
" @ONLY)
endfunction()

# velmarion_bytes_literal(INPUT OUT_LITERAL OUT_SIZE): the file's bytes as one C string literal
# made only of \xNN escapes, and its byte count. Every byte is escaped, so no byte of the file
# can end the literal or form a trigraph.
function(velmarion_bytes_literal input out_literal out_size)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
  file(READ ${input} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  set(${out_literal} "\"${escaped}\"" PARENT_SCOPE)
  set(${out_size} ${size} PARENT_SCOPE)
endfunction()
