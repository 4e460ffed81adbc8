# The build settings: CMake cache variables whose values are written into one generated source
# file per settings object. The product's installer and velmarion-release link
# `velmarion_settings`; the installer's entry built for the end-to-end tests links its own, so the
# product never trusts a test key or root. Only these programs' entries read them, through
# settings::installer_settings (src/settings.cpp), which makes them one value that they hand
# down; the libraries under src/ never do.

set(VELMARION_RELEASE_PUBLIC_KEY "" CACHE STRING
  "Release public key: the 56 Base64 characters of a minisign public key")
set(VELMARION_DEFAULT_CHANNEL_URL "https://download.velmarion.example/vc/desktop/channels/stable"
  CACHE STRING "Default release channel address")
set(VELMARION_DEFAULT_API_URL "https://api.velmarion.example" CACHE STRING
  "Default release API base address")
# Host defaults: the public root bundle that the system ships (macOS: /etc/ssl/cert.pem) and the
# system's tools; on Linux Debian's bundle and the project's own stand-ins for the macOS tools,
# built under tools/.
if(APPLE)
  set(_root_certs /etc/ssl/cert.pem)
  set(_tar /usr/bin/tar)
  set(_plutil /usr/bin/plutil)
  set(_open /usr/bin/open)
else()
  set(_root_certs /etc/ssl/certs/ca-certificates.crt)
  set(_tar /usr/bin/tar)
  set(_plutil ${CMAKE_BINARY_DIR}/velmarion-plutil)
  set(_open ${CMAKE_BINARY_DIR}/velmarion-open)
endif()
set(VELMARION_ROOT_CERTS ${_root_certs} CACHE FILEPATH
  "PEM file whose certificates become the installer's built-in TLS roots")
set(VELMARION_TAR_TOOL ${_tar} CACHE FILEPATH "Absolute path of the archive tool")
set(VELMARION_PLUTIL_TOOL ${_plutil} CACHE FILEPATH "Absolute path of the property-list tool")
set(VELMARION_OPEN_TOOL ${_open} CACHE FILEPATH "Absolute path of the launch tool")

# Checks a release public key text; sets OUT to an empty text when it is well formed, else to
# the reason. 42 bytes in Base64 are exactly 56 characters without padding, and the first two
# bytes "Ed" or "ED" encode as "RW" or "RU" followed by one of Q, R, S, T.
function(velmarion_check_public_key key out)
  string(LENGTH "${key}" length)
  if(NOT length EQUAL 56)
    set(${out} "must be 56 Base64 characters, not ${length}" PARENT_SCOPE)
  elseif(NOT key MATCHES "^R[WU][QRST][A-Za-z0-9+/]+$")
    set(${out} "must be the Base64 text of an Ed25519 minisign public key" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# velmarion_add_settings(TARGET PUBLIC_KEY k CHANNEL_URL u API_URL u ROOT_CERTS pem
#                        TAR_TOOL p PLUTIL_TOOL p OPEN_TOOL p
#                        [CURL_LIBRARY name] [CURL_LIBRARY_VARIABLE variable])
# Generates a static library TARGET defining the constants of src/settings.hpp, with
# src/settings.cpp, which makes them one value from that library's own constants. CURL_LIBRARY
# defaults to VELMARION_CURL_LIBRARY; CURL_LIBRARY_VARIABLE (an environment variable that names
# another libcurl) is for test builds only and empty unless given.
function(velmarion_add_settings target)
  cmake_parse_arguments(S "" "PUBLIC_KEY;CHANNEL_URL;API_URL;ROOT_CERTS;TAR_TOOL;PLUTIL_TOOL;OPEN_TOOL;CURL_LIBRARY;CURL_LIBRARY_VARIABLE" "" ${ARGN})
  if(NOT DEFINED S_CURL_LIBRARY)
    set(S_CURL_LIBRARY "${VELMARION_CURL_LIBRARY}")
  endif()
  if("${S_CURL_LIBRARY}" STREQUAL "")
    message(FATAL_ERROR "${target}: no libcurl is named (VELMARION_CURL_LIBRARY)")
  endif()
  if("${S_PUBLIC_KEY}" STREQUAL "")
    message(WARNING "${target}: no release public key is set; this installer will refuse every package")
  else()
    velmarion_check_public_key("${S_PUBLIC_KEY}" reason)
    if(reason)
      message(FATAL_ERROR "${target}: release public key ${reason}")
    endif()
  endif()
  foreach(tool TAR_TOOL PLUTIL_TOOL OPEN_TOOL)
    if(NOT IS_ABSOLUTE "${S_${tool}}")
      message(FATAL_ERROR "${target}: ${tool} must be an absolute path, not '${S_${tool}}'")
    endif()
  endforeach()
  if(NOT EXISTS "${S_ROOT_CERTS}")
    message(FATAL_ERROR "${target}: root certificate file '${S_ROOT_CERTS}' does not exist")
  endif()
  velmarion_bytes_literal("${S_ROOT_CERTS}" roots roots_size)
  foreach(text PUBLIC_KEY CHANNEL_URL API_URL TAR_TOOL PLUTIL_TOOL OPEN_TOOL CURL_LIBRARY
               CURL_LIBRARY_VARIABLE)
    velmarion_text_literal("${S_${text}}" L_${text})
  endforeach()
  set(output ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
  file(CONFIGURE OUTPUT ${output} CONTENT
"// Generated build settings of ${target}; do not edit.
#include \"settings.hpp\"
namespace velmarion::settings {
namespace {
constexpr char k_roots[] = ${roots};
}
const std::string_view RELEASE_PUBLIC_KEY = ${L_PUBLIC_KEY};
const std::string_view DEFAULT_CHANNEL_URL = ${L_CHANNEL_URL};
const std::string_view DEFAULT_API_BASE_URL = ${L_API_URL};
const std::string_view ROOT_CERTS_PEM{k_roots, ${roots_size}};
const std::string_view TAR_TOOL = ${L_TAR_TOOL};
const std::string_view PLUTIL_TOOL = ${L_PLUTIL_TOOL};
const std::string_view OPEN_TOOL = ${L_OPEN_TOOL};
const std::string_view CURL_LIBRARY = ${L_CURL_LIBRARY};
const std::string_view CURL_LIBRARY_VARIABLE = ${L_CURL_LIBRARY_VARIABLE};
}  // namespace velmarion::settings
" @ONLY)
  add_library(${target} STATIC ${output} ${CMAKE_SOURCE_DIR}/src/settings.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  # for the InstallerSettings value that settings.cpp makes
  target_link_libraries(${target} PUBLIC velmarion_release)
endfunction()

# A text setting as a C string literal, every byte escaped.
function(velmarion_text_literal text out)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  set(${out} "\"${escaped}\"" PARENT_SCOPE)
endfunction()
