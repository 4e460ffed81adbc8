# A self-contained build is the installer that users get (scripts/sign-macos signs it; on a Mac a
# Release build is self-contained by default), so it must carry the publisher's release key and
# real HTTPS addresses: an empty key refuses every package, and a placeholder address under
# .example resolves nowhere. Such a build fails to configure unless it is marked a trial
# (VELMARION_TRIAL), which then shows on the bundle (its Info.plist), on the disk image's name,
# and in scripts/sign-macos refusing to sign it.
#
# In a project this file checks the product's settings; as a script it checks the values given:
#   cmake -DKEY=… -DCHANNEL=… -DAPI=… [-DTRIAL=ON] -P cmake/ShippedSettings.cmake

set(VELMARION_SHIPPED_SETTINGS_SECTION
  "docs/publishing.md, section \"Build settings\"")

# Sets OUT to an empty text when an installer for users may carry these settings, else to the
# reasons, one line each, every one naming its setting and where the guide sets it.
function(velmarion_shipped_settings_refusal key channel api out)
  set(where "(${VELMARION_SHIPPED_SETTINGS_SECTION})")
  set(text "")
  if("${key}" STREQUAL "")
    string(APPEND text "\nVELMARION_RELEASE_PUBLIC_KEY is empty: the installer would refuse every package. Set it to the public key that `velmarion-release keygen` printed ${where}.")
  endif()
  foreach(pair "VELMARION_DEFAULT_CHANNEL_URL=${channel}" "VELMARION_DEFAULT_API_URL=${api}")
    string(REGEX REPLACE "=.*$" "" name "${pair}")
    string(REGEX REPLACE "^[A-Z_]*=" "" address "${pair}")
    # the host: after the scheme, without user information or port, lower case, no final dot
    string(REGEX REPLACE "^https://([^/?#]*).*$" "\\1" host "${address}")
    string(REGEX REPLACE "^.*@" "" host "${host}")
    string(REGEX REPLACE ":[0-9]*$" "" host "${host}")
    string(TOLOWER "${host}" host)
    string(REGEX REPLACE "\\.$" "" host "${host}")
    if(NOT address MATCHES "^https://")
      string(APPEND text "\n${name} is '${address}', not an https:// address, and the installer refuses any other. Set it to your release service's HTTPS address ${where}.")
    elseif(host MATCHES "(^|\\.)example$")
      string(APPEND text "\n${name} is '${address}', a placeholder under .example that resolves nowhere. Set it to your release service's address ${where}.")
    endif()
  endforeach()
  string(REGEX REPLACE "^\n" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Fails with every reason, or says that a trial is not for users.
function(velmarion_require_shipped_settings key channel api trial)
  velmarion_shipped_settings_refusal("${key}" "${channel}" "${api}" reasons)
  if(trial)
    message(STATUS "Trial build (VELMARION_TRIAL): not for users; scripts/sign-macos refuses it")
  elseif(reasons)
    message(FATAL_ERROR "A self-contained build is the installer users get, and this one cannot "
      "install a release:\n${reasons}\nA build not meant for users (a test, a check, a "
      "rehearsal) is marked a trial with -DVELMARION_TRIAL=ON.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_policy(VERSION 3.25)
  velmarion_require_shipped_settings("${KEY}" "${CHANNEL}" "${API}" "${TRIAL}")
  return()
endif()

option(VELMARION_TRIAL
  "A trial build, not for users: may lack the release key and keep placeholder addresses"
  OFF)
if(VELMARION_SELF_CONTAINED)
  velmarion_require_shipped_settings("${VELMARION_RELEASE_PUBLIC_KEY}"
    "${VELMARION_DEFAULT_CHANNEL_URL}" "${VELMARION_DEFAULT_API_URL}" "${VELMARION_TRIAL}")
elseif(VELMARION_TRIAL)
  message(STATUS "Trial build (VELMARION_TRIAL): not for users; scripts/sign-macos refuses it")
endif()
