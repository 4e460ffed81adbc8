# The installer's macOS application bundle: its Info.plist and its icon. The macOS build puts
# both into "Velmarion 安装器.app"; on Linux a test makes them with this same code and checks
# them.

set(VELMARION_BUNDLE_NAME "Velmarion 安装器")
set(VELMARION_BUNDLE_EXECUTABLE velmarion-installer)
# the installer's own identifier: the installed application is com.dorvanek.desktop
set(VELMARION_BUNDLE_IDENTIFIER com.dorvanek.velmarion-installer)
set(VELMARION_BUNDLE_ICON velmarion-installer.icns)
# A trial build's bundle says so with a key of its own (the version stays the installer's, as
# the User-Agent carries it); scripts/sign-macos reads it and refuses to sign.
set(VELMARION_BUNDLE_TRIAL_KEY VelmarionTrialBuild)
set(_velmarion_bundle_plist_template ${CMAKE_CURRENT_LIST_DIR}/InstallerInfo.plist.in)

# velmarion_installer_info_plist(PATH TRIAL): writes the bundle's Info.plist to PATH, with the
# trial key when TRIAL is true.
function(velmarion_installer_info_plist path trial)
  if(trial)
    set(VELMARION_BUNDLE_TRIAL_ENTRY
      "\t<key>${VELMARION_BUNDLE_TRIAL_KEY}</key>\n\t<true/>\n")
  else()
    set(VELMARION_BUNDLE_TRIAL_ENTRY "")
  endif()
  configure_file(${_velmarion_bundle_plist_template} ${path} @ONLY)
endfunction()

# As a script, the Info.plist alone (for the tests of scripts/sign-macos):
#   cmake -DOUT=PATH [-DTRIAL=ON] -P cmake/InstallerBundle.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  velmarion_installer_info_plist("${OUT}" "${TRIAL}")
  return()
endif()

# velmarion_installer_bundle_files(CONTENTS_DIR OUT_ICNS): writes CONTENTS_DIR/Info.plist now and
# adds the build rule that makes CONTENTS_DIR/Resources/<icon>.icns from the embedded PNG (with
# iconutil on macOS, png2icns from icnsutils elsewhere). OUT_ICNS receives the icon's path.
function(velmarion_installer_bundle_files contents_dir out_icns)
  velmarion_installer_info_plist(${contents_dir}/Info.plist "${VELMARION_TRIAL}")
  set(png ${CMAKE_SOURCE_DIR}/assets/velmarion-icon.png)
  set(icns ${contents_dir}/Resources/${VELMARION_BUNDLE_ICON})
  if(APPLE)
    find_program(VELMARION_ICONUTIL iconutil REQUIRED)
    set(iconset ${CMAKE_CURRENT_BINARY_DIR}/velmarion-installer.iconset)
    add_custom_command(OUTPUT ${icns}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${iconset}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${iconset} ${contents_dir}/Resources
      COMMAND ${CMAKE_COMMAND} -E copy ${png} ${iconset}/icon_512x512.png
      COMMAND ${VELMARION_ICONUTIL} -c icns -o ${icns} ${iconset}
      DEPENDS ${png} VERBATIM)
  else()
    find_program(VELMARION_PNG2ICNS png2icns REQUIRED)
    add_custom_command(OUTPUT ${icns}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${contents_dir}/Resources
      COMMAND ${VELMARION_PNG2ICNS} ${icns} ${png}
      DEPENDS ${png} VERBATIM)
  endif()
  set(${out_icns} ${icns} PARENT_SCOPE)
endfunction()
