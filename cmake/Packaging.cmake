# The artefact a publisher hands out: install() rules put "Velmarion 安装器.app" where CPack takes
# it from, and `cpack` packages it. On macOS that is the bundle the build made (and
# scripts/sign-macos signed in place), in a disk image with a link to Applications; Linux has no
# .app build, so there the same rules assemble the bundle tree from the Linux program and the
# bundle's Info.plist and icon, and CPack zips it as a test fixture (tests/packaging).

# `cpack` packages what the build (and the signing) left; it builds nothing first, so a build run
# by the packaging can never replace a signed bundle.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(VELMARION_BUNDLE_DIR "${VELMARION_BUNDLE_NAME}.app")
if(APPLE)
  # the whole signed tree as it is: the signature covers every file and mode
  install(DIRECTORY "${CMAKE_BINARY_DIR}/${VELMARION_BUNDLE_DIR}" DESTINATION .
    USE_SOURCE_PERMISSIONS)
else()
  velmarion_installer_bundle_files(${CMAKE_BINARY_DIR}/installer-bundle/Contents bundle_icon)
  add_custom_target(installer_bundle_files ALL DEPENDS ${bundle_icon} ${VELMARION_NOTICES})
  install(FILES ${CMAKE_BINARY_DIR}/installer-bundle/Contents/Info.plist
    DESTINATION "${VELMARION_BUNDLE_DIR}/Contents")
  install(FILES ${bundle_icon} ${VELMARION_NOTICES}
    DESTINATION "${VELMARION_BUNDLE_DIR}/Contents/Resources")
  install(TARGETS velmarion-installer RUNTIME DESTINATION "${VELMARION_BUNDLE_DIR}/Contents/MacOS")
endif()

# the same notices beside the installer, where a user who never opens the bundle finds them
install(FILES ${VELMARION_NOTICES} DESTINATION .)

set(CPACK_PACKAGE_NAME "Velmarion-Installer")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# a trial's image says so in its name (the bundle's Info.plist says it too)
if(VELMARION_TRIAL)
  set(CPACK_PACKAGE_FILE_NAME "Velmarion-Installer-${PROJECT_VERSION}-trial")
else()
  set(CPACK_PACKAGE_FILE_NAME "Velmarion-Installer-${PROJECT_VERSION}")
endif()
# the bundle at the top of the package, not inside a folder named after the package
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
if(APPLE)
  set(CPACK_GENERATOR DragNDrop)
  # what the Finder shows when the image is open; the image keeps CPack's link to /Applications,
  # where a user may drag the installer (it installs into ~/Applications wherever it runs from)
  set(CPACK_DMG_VOLUME_NAME "${VELMARION_BUNDLE_NAME}")
  set(CPACK_DMG_FORMAT UDZO)
  # hdiutil fails now and then with "Resource busy" on hosted runners: retried
  set(CPACK_COMMAND_HDIUTIL "${CMAKE_SOURCE_DIR}/scripts/lib/hdiutil-retry")
else()
  set(CPACK_GENERATOR ZIP)
endif()
include(CPack)
