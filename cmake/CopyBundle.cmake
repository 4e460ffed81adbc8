# cmake -DFROM=BUNDLE -DTO=BUNDLE -P CopyBundle.cmake: replaces the bundle TO by a copy of FROM,
# unless TO is signed (it has Contents/_CodeSignature): a signed bundle is what the publisher
# packages and ships, and a build must never silently swap it for an unsigned one.
if(NOT DEFINED FROM OR NOT DEFINED TO)
  message(FATAL_ERROR "usage: cmake -DFROM=BUNDLE -DTO=BUNDLE -P CopyBundle.cmake")
endif()
if(NOT IS_DIRECTORY "${FROM}")
  message(FATAL_ERROR "${FROM} is not a bundle folder")
endif()
if(EXISTS "${TO}/Contents/_CodeSignature")
  message(FATAL_ERROR "\"${TO}\" is signed and is not replaced by this build (the new build is "
    "\"${FROM}\"). Move the signed copy away, build again, and sign the new copy "
    "(scripts/sign-macos).")
endif()
file(REMOVE_RECURSE "${TO}")
file(MAKE_DIRECTORY "${TO}")
file(COPY "${FROM}/" DESTINATION "${TO}")
