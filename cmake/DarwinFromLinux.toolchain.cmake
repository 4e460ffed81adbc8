# Configures the project for an Intel Mac on this Linux machine, for the macOS compile check
# (scripts/check-macos-compile), which compiles the units of the resulting compile database and
# links nothing. Two settings, as cache variables or in the environment:
#   VELMARION_ZIG          the pinned Zig (scripts/lib/zig-toolchain)
#   VELMARION_DARWIN_ROOT  the stand-in root the check lays out: the only place anything is found
# The compilers are Zig's clang with the deployment target in its -target triple: Zig 0.11
# ignores -mmacosx-version-min, so the target must come from CMAKE_OSX_DEPLOYMENT_TARGET here.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

foreach(setting VELMARION_ZIG VELMARION_DARWIN_ROOT)
  if(NOT ${setting} AND DEFINED ENV{${setting}})
    set(${setting} "$ENV{${setting}}")
  endif()
  if(NOT ${setting})
    message(FATAL_ERROR "the Darwin toolchain needs ${setting} (scripts/check-macos-compile sets it)")
  endif()
  set(${setting} "${${setting}}" CACHE FILEPATH "" FORCE)
endforeach()
# the checks of the configure (try_compile) read this file again with the same settings
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMARION_ZIG VELMARION_DARWIN_ROOT)

if(NOT CMAKE_OSX_DEPLOYMENT_TARGET MATCHES "^[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "the Darwin toolchain needs CMAKE_OSX_DEPLOYMENT_TARGET as N.N, "
    "not '${CMAKE_OSX_DEPLOYMENT_TARGET}'")
endif()
set(VELMARION_DARWIN_TARGET "x86_64-macos.${CMAKE_OSX_DEPLOYMENT_TARGET}")
set(CMAKE_C_COMPILER "${VELMARION_ZIG}" cc -target ${VELMARION_DARWIN_TARGET})
set(CMAKE_CXX_COMPILER "${VELMARION_ZIG}" c++ -target ${VELMARION_DARWIN_TARGET})
set(CMAKE_OBJCXX_COMPILER "${VELMARION_ZIG}" c++ -target ${VELMARION_DARWIN_TARGET})

# `zig ar` and `zig ranlib` through two small programs beside the root (CMake takes one path for
# each), and Ninja by its full path: no program is searched for outside the root.
get_filename_component(_velmarion_darwin_parent "${VELMARION_DARWIN_ROOT}" DIRECTORY)
set(_velmarion_darwin_tools "${_velmarion_darwin_parent}/zig-tools")
foreach(tool ar ranlib)
  if(NOT EXISTS "${_velmarion_darwin_tools}/${tool}")
    file(WRITE "${_velmarion_darwin_tools}/${tool}"
      "#!/bin/sh\nexec \"${VELMARION_ZIG}\" ${tool} \"$@\"\n")
    file(CHMOD "${_velmarion_darwin_tools}/${tool}" PERMISSIONS OWNER_READ OWNER_WRITE
      OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
set(CMAKE_AR "${_velmarion_darwin_tools}/ar" CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB "${_velmarion_darwin_tools}/ranlib" CACHE FILEPATH "" FORCE)
if(NOT CMAKE_MAKE_PROGRAM)
  set(CMAKE_MAKE_PROGRAM /usr/bin/ninja CACHE FILEPATH "" FORCE)
endif()
# nothing is linked: the configure's own checks build archives
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Everything is found in the root alone: headers, libraries, packages, frameworks and programs.
# The root holds only what a Mac has, so a program this machine has and a Mac lacks
# (dbus-run-session, for one) is not found either.
set(CMAKE_OSX_SYSROOT "${VELMARION_DARWIN_ROOT}" CACHE PATH "" FORCE)
set(CMAKE_FIND_ROOT_PATH "${VELMARION_DARWIN_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${VELMARION_DARWIN_ROOT}/usr/local/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
