# The self-contained installer: the third-party libraries linked in from their static archives, so
# that the program needs only what every machine of its kind already has. On macOS that is
# libSystem, libc++, the system frameworks and /usr/lib/libz (the installer loads the system
# libcurl at run time, as always); on Linux the C and C++ runtimes, GLFW (Debian ships it shared
# only) and the GL and X libraries.
#
# The floors link the third-party libraries through the velmarion_dep_<name> targets below. Each
# one picks the static archives for a program that has the target property
# VELMARION_SELF_CONTAINED set (velmarion_self_contained() sets it) and the usual shared
# libraries for every other program of the build, so the tests, which share OpenSSL with the
# loopback server, keep one copy of it.

set(_self_contained_default OFF)
if(APPLE AND CMAKE_BUILD_TYPE STREQUAL "Release")
  set(_self_contained_default ON)
endif()
option(VELMARION_SELF_CONTAINED
  "Link the installer's third-party libraries from their static archives (on by default for macOS release builds)"
  ${_self_contained_default})

# The libraries (as pkg-config names them with -l) that a self-contained program takes from an
# archive. Everything else that `pkg-config --static` asks for is the system's: -lm, -ldl,
# -pthread, frameworks, and on macOS -lz.
set(VELMARION_ARCHIVED_LIBRARIES png16 sodium crypto)
if(APPLE)
  list(APPEND VELMARION_ARCHIVED_LIBRARIES glfw3 glfw)
else()
  list(APPEND VELMARION_ARCHIVED_LIBRARIES z imgui stb)
endif()

# velmarion_static_package(NAME MODULE): the interface target velmarion_static_NAME holding the
# pkg-config module MODULE as `pkg-config --static` describes it, with every library of
# VELMARION_ARCHIVED_LIBRARIES linked as its archive by full path: given `-lpng16`, the linker
# would pick libpng16.so (or .dylib) over libpng16.a. A missing archive fails the configure; the
# cache variable VELMARION_ARCHIVE_<lib> names it by hand.
function(velmarion_static_package name module)
  pkg_check_modules(VELMARION_STATIC_${name} REQUIRED QUIET ${module})
  set(prefix VELMARION_STATIC_${name}_STATIC)
  pkg_get_variable(libdir ${module} libdir)
  set(items "")
  foreach(lib ${${prefix}_LIBRARIES})
    if(lib IN_LIST VELMARION_ARCHIVED_LIBRARIES)
      find_library(VELMARION_ARCHIVE_${lib} NAMES lib${lib}.a
        HINTS ${${prefix}_LIBRARY_DIRS} ${libdir}
        DOC "Static archive of ${lib} for the self-contained installer")
      if(NOT VELMARION_ARCHIVE_${lib})
        message(FATAL_ERROR "self-contained build: no static archive lib${lib}.a for ${module} "
          "(looked in ${${prefix}_LIBRARY_DIRS} ${libdir} and the usual places); "
          "set VELMARION_ARCHIVE_${lib} to its path")
      endif()
      list(APPEND items "${VELMARION_ARCHIVE_${lib}}")
    else()
      list(APPEND items "-l${lib}")
    endif()
  endforeach()
  # other linker flags, with "-framework X" kept as one option
  set(options "")
  set(pending "")
  foreach(flag ${${prefix}_LDFLAGS_OTHER})
    if(pending)
      list(APPEND options "SHELL:${pending} ${flag}")
      set(pending "")
    elseif(flag STREQUAL "-framework")
      set(pending "${flag}")
    else()
      list(APPEND options "${flag}")
    endif()
  endforeach()
  add_library(velmarion_static_${name} INTERFACE)
  target_include_directories(velmarion_static_${name} SYSTEM INTERFACE
    ${${prefix}_INCLUDE_DIRS})
  target_compile_options(velmarion_static_${name} INTERFACE ${${prefix}_CFLAGS_OTHER})
  target_link_libraries(velmarion_static_${name} INTERFACE ${items})
  target_link_options(velmarion_static_${name} INTERFACE ${options})
endfunction()

# Where the archives are looked for: on Linux always (the tests build a self-contained twin of
# the installer, and Debian's -dev packages ship the archives), on macOS when the option is on.
if(VELMARION_SELF_CONTAINED OR NOT APPLE)
  set(VELMARION_STATIC_ARCHIVES ON)
else()
  set(VELMARION_STATIC_ARCHIVES OFF)
endif()

# velmarion_dependency(NAME SHARED MODULE): the target velmarion_dep_NAME, which is the imported
# target SHARED for any program and MODULE's static archives (velmarion_static_package) for a
# self-contained one.
function(velmarion_dependency name shared module)
  add_library(velmarion_dep_${name} INTERFACE)
  if(VELMARION_STATIC_ARCHIVES AND APPLE)
    # The pinned prefix (scripts/macos-static-libraries) holds archives only, so every program of
    # a self-contained Mac build links them, with what they need.
    velmarion_static_package(${name} ${module})
    target_link_libraries(velmarion_dep_${name} INTERFACE velmarion_static_${name})
  elseif(VELMARION_STATIC_ARCHIVES)
    velmarion_static_package(${name} ${module})
    target_link_libraries(velmarion_dep_${name} INTERFACE
      "$<IF:$<BOOL:$<TARGET_PROPERTY:VELMARION_SELF_CONTAINED>>,velmarion_static_${name},${shared}>")
  else()
    target_link_libraries(velmarion_dep_${name} INTERFACE ${shared})
  endif()
endfunction()

# velmarion_self_contained(TARGET): makes the program TARGET self-contained.
function(velmarion_self_contained target)
  set_target_properties(${target} PROPERTIES VELMARION_SELF_CONTAINED ON)
  if(APPLE)
    # An archive built for a newer macOS than the oldest one served links with only a warning,
    # and the program then fails to start there: that warning fails the link.
    # (the link is Objective-C++'s when a linked library holds such a file, as the shell's does)
    foreach(language C CXX OBJCXX)
      set_target_properties(${target} PROPERTIES ${language}_LINKER_LAUNCHER
        "${CMAKE_SOURCE_DIR}/scripts/lib/link-refusing-newer-macos")
    endforeach()
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # No symbol of the archives is exported: the libcurl that the installer loads brings its own
    # libcrypto.so.3, which must not bind to the copy inside the program.
    target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL")
  endif()
endfunction()
