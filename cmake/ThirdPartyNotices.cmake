# The notices of the third-party code the installer carries: ThirdPartyNotices.txt, made at build
# time from the licence files of exactly what this build compiles or links in, each library with
# its version. The bundle holds it in Contents/Resources, and the package (disk image or zip) holds
# the same file beside the bundle.
#
# Where the licence texts come from:
# - Debian: the package that owns the archive, shared library or header the build uses
#   (dpkg-query -S), its version and its /usr/share/doc/<package>/copyright, followed by the
#   common licence texts that file only refers to (Apache-2.0 for OpenSSL, CC0-1.0).
# - elsewhere (macOS): the pinned static libraries keep their licence files in
#   <prefix>/share/licenses/<name> (scripts/mac-static-libraries), a package manager's prefix
#   holds them at its top, the two source trees at theirs, and a header-only library in the
#   folder above its include folder. VELMARION_NOTICE_FILES_<id> (and
#   VELMARION_NOTICE_VERSION_<id>) name them by hand.
# A library whose licence cannot be found fails the configure: nothing ships without its notice.
#
# Each entry: id, name shown, and the other names the build knows it by (pinned source,
# source-tree setting, archive, header): tests/packaging/check-notices derives what the build uses
# from those places and finds each in the file by one of these names.
set(VELMARION_NOTICE_ENTRIES
  "openssl|OpenSSL (libcrypto)|libcrypto crypto"
  "libsodium|libsodium|sodium"
  "libpng|libpng|png16"
  "zlib|zlib|z"
  "glfw|GLFW|glfw3"
  "imgui|Dear ImGui (with its imstb_* files)|imgui.h"
  "stb|stb|stb_truetype.h"
  "nlohmann-json|nlohmann-json|nlohmann/json.hpp"
  "tl-expected|tl-expected|tl/expected.hpp")
# Common licence texts that Debian's copyright files name without quoting, and that the code
# compiled in is under.
set(VELMARION_NOTICE_COMMON_LICENSES Apache-2.0 CC0-1.0)

find_program(VELMARION_DPKG_QUERY dpkg-query)

# What the build uses of each library: a file that belongs to it.
function(_velmarion_notice_probe id out)
  set(probe "")
  if(id STREQUAL "openssl")
    set(probe "${VELMARION_ARCHIVE_crypto}")
  elseif(id STREQUAL "libsodium")
    set(probe "${VELMARION_ARCHIVE_sodium}")
  elseif(id STREQUAL "libpng")
    set(probe "${VELMARION_ARCHIVE_png16}")
  elseif(id STREQUAL "zlib")
    set(probe "${VELMARION_ARCHIVE_z}")
  elseif(id STREQUAL "imgui")
    set(probe "${VELMARION_ARCHIVE_imgui}")
  elseif(id STREQUAL "stb")
    set(probe "${VELMARION_ARCHIVE_stb}")
  elseif(id STREQUAL "glfw")
    list(GET GLFW_LINK_LIBRARIES 0 probe)
  elseif(id STREQUAL "nlohmann-json")
    set(probe "${NLOHMANN_JSON_INCLUDE}/nlohmann/json.hpp")
  elseif(id STREQUAL "tl-expected")
    set(probe "${TL_EXPECTED_INCLUDE}/tl/expected.hpp")
  endif()
  set(${out} "${probe}" PARENT_SCOPE)
endfunction()

# Debian: the owning package's version and copyright file, and the common licences it names.
function(_velmarion_notice_debian id out_version out_files)
  _velmarion_notice_probe(${id} probe)
  # the path as the build names it, else with its links resolved (/lib and /usr/lib are one)
  file(REAL_PATH "${probe}" resolved)
  set(package "")
  foreach(path "${probe}" "${resolved}")
    execute_process(COMMAND ${VELMARION_DPKG_QUERY} -S "${path}" OUTPUT_VARIABLE owner
      RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0 AND owner MATCHES "^([^:,]+)")
      set(package "${CMAKE_MATCH_1}")
      break()
    endif()
  endforeach()
  if(NOT package)
    message(FATAL_ERROR "third-party notices: no Debian package owns ${probe} (${id}); set "
      "VELMARION_NOTICE_FILES_${id} to its licence files")
  endif()
  execute_process(COMMAND ${VELMARION_DPKG_QUERY} -W -f=\${Version} ${package}
    OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(copyright /usr/share/doc/${package}/copyright)
  if(NOT EXISTS ${copyright})
    message(FATAL_ERROR "third-party notices: ${package} (${id}) has no ${copyright}")
  endif()
  set(files ${copyright})
  file(READ ${copyright} text)
  foreach(common ${VELMARION_NOTICE_COMMON_LICENSES})
    if(text MATCHES "/usr/share/common-licenses/${common}")
      list(APPEND files /usr/share/common-licenses/${common})
    endif()
  endforeach()
  set(${out_version} "${version} (Debian package ${package})" PARENT_SCOPE)
  set(${out_files} "${files}" PARENT_SCOPE)
endfunction()

# The licence files at the top of FOLDER.
function(_velmarion_licence_files folder out)
  file(GLOB found LIST_DIRECTORIES false "${folder}/LICENSE*" "${folder}/LICENCE*"
    "${folder}/COPYING*" "${folder}/NOTICE*")
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# "MAJOR.MINOR.PATCH" from the #defines PREFIX_MAJOR/_MINOR/_PATCH of a header.
function(_velmarion_header_version header prefix out)
  file(STRINGS "${header}" lines REGEX "#define ${prefix}_(MAJOR|MINOR|PATCH) [0-9]+")
  set(parts "")
  foreach(part MAJOR MINOR PATCH)
    foreach(line ${lines})
      if(line MATCHES "${prefix}_${part} ([0-9]+)")
        list(APPEND parts ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  list(JOIN parts "." version)
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

# Other systems: licence files from where the library was installed or unpacked.
function(_velmarion_notice_elsewhere id out_version out_files)
  set(version "")
  set(files "")
  if(id MATCHES "^(openssl|libsodium|libpng|glfw)$")
    set(module_of_openssl libcrypto)
    set(module_of_libsodium libsodium)
    set(module_of_libpng libpng)
    set(module_of_glfw glfw3)
    set(module ${module_of_${id}})
    pkg_get_variable(prefix ${module} prefix)
    execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --modversion ${module}
      OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
    _velmarion_licence_files("${prefix}/share/licenses/${id}" files)
    if(NOT files)
      _velmarion_licence_files("${prefix}" files)
    endif()
  elseif(id STREQUAL "imgui")
    file(STRINGS "${VELMARION_IMGUI_DIR}/imgui.h" line REGEX "#define IMGUI_VERSION +\"")
    string(REGEX REPLACE ".*\"(.*)\".*" "\\1" version "${line}")
    _velmarion_licence_files("${VELMARION_IMGUI_DIR}" files)
  elseif(id STREQUAL "stb")
    file(STRINGS "${VELMARION_STB_DIR}/stb_truetype.h" line REGEX "stb_truetype.h - v"
      LIMIT_COUNT 1)
    string(REGEX REPLACE ".*(v[0-9.]+).*" "stb_truetype \\1" version "${line}")
    _velmarion_licence_files("${VELMARION_STB_DIR}" files)
  elseif(id MATCHES "^(nlohmann-json|tl-expected)$")
    _velmarion_notice_probe(${id} header)
    file(REAL_PATH "${header}" header)
    get_filename_component(folder "${header}" DIRECTORY)
    if(id STREQUAL "tl-expected")
      _velmarion_header_version("${header}" TL_EXPECTED_VERSION version)
    elseif(EXISTS "${folder}/detail/abi_macros.hpp")
      _velmarion_header_version("${folder}/detail/abi_macros.hpp" NLOHMANN_JSON_VERSION version)
    else()
      _velmarion_header_version("${header}" NLOHMANN_JSON_VERSION version)
    endif()
    # the package's top: two or three folders above <include>/<name>/<header>
    foreach(up 1 2 3)
      get_filename_component(folder "${folder}" DIRECTORY)
      _velmarion_licence_files("${folder}" files)
      if(files)
        break()
      endif()
    endforeach()
  endif()
  set(${out_version} "${version}" PARENT_SCOPE)
  set(${out_files} "${files}" PARENT_SCOPE)
endfunction()

# velmarion_third_party_notices(OUTPUT): the build rule that writes OUTPUT.
function(velmarion_third_party_notices output)
  set(entries_file ${CMAKE_BINARY_DIR}/generated/third_party_notices.list)
  set(lines "")
  set(all_files "")
  foreach(entry ${VELMARION_NOTICE_ENTRIES})
    string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|([^|]*)$" fields "${entry}")
    set(id "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    set(aliases "${CMAKE_MATCH_3}")
    # zlib is the system's on the Mac (/usr/lib/libz), not part of the installer
    if(APPLE AND id STREQUAL "zlib")
      continue()
    endif()
    if(VELMARION_DPKG_QUERY AND NOT APPLE AND NOT VELMARION_NOTICE_FILES_${id})
      _velmarion_notice_debian(${id} version files)
    else()
      _velmarion_notice_elsewhere(${id} version files)
    endif()
    # what is named by hand wins
    if(VELMARION_NOTICE_FILES_${id})
      set(files ${VELMARION_NOTICE_FILES_${id}})
    endif()
    if(VELMARION_NOTICE_VERSION_${id})
      set(version "${VELMARION_NOTICE_VERSION_${id}}")
    endif()
    if(NOT version)
      set(version "unknown (not named by the library's files)")
    endif()
    if(NOT files)
      message(FATAL_ERROR "third-party notices: no licence file found for ${name}; set "
        "VELMARION_NOTICE_FILES_${id} (and VELMARION_NOTICE_VERSION_${id}) to name them")
    endif()
    list(JOIN files "," joined)
    string(APPEND lines "${id}|${name}|${version}|${aliases} ${id}|${joined}\n")
    list(APPEND all_files ${files})
  endforeach()
  file(CONFIGURE OUTPUT ${entries_file} CONTENT "${lines}")
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DENTRIES=${entries_file} -DOUTPUT=${output}
      -P ${CMAKE_SOURCE_DIR}/cmake/WriteNotices.cmake
    DEPENDS ${entries_file} ${all_files} ${CMAKE_SOURCE_DIR}/cmake/WriteNotices.cmake VERBATIM)
endfunction()
