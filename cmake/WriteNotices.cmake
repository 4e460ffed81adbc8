# Writes ThirdPartyNotices.txt (cmake -DENTRIES=LIST -DOUTPUT=FILE -P WriteNotices.cmake): a short
# preface, then one section per library of LIST (written by cmake/ThirdPartyNotices.cmake, one
# line each: id|name|version|names|file,file,…) with its name, version and licence texts in full.
file(STRINGS "${ENTRIES}" entries ENCODING UTF-8)
set(rule "========================================================================")
set(text "Third-party notices

The Velmarion installer contains code of the following libraries, compiled or linked into the
program. Their copyright notices, licence texts and, where a library has one, its NOTICE file
follow, each as its source gives it.
")
set(list "")
set(sections "")
foreach(entry ${entries})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 1 name)
  list(GET fields 2 version)
  list(GET fields 3 names)
  list(GET fields 4 files)
  string(APPEND list "  - ${name}, version ${version}\n")
  string(APPEND sections "\n\n${rule}\n${name}, version ${version}\n"
    "(known to the build as: ${names})\n${rule}\n")
  string(REPLACE "," ";" files "${files}")
  foreach(file ${files})
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "third-party notices: ${file} (${name}) is gone")
    endif()
    get_filename_component(file_name "${file}" NAME)
    file(READ "${file}" body)
    string(APPEND sections "\n---- ${file_name} ----\n\n${body}")
  endforeach()
endforeach()
string(APPEND text "${list}${sections}")
file(WRITE "${OUTPUT}.part" "${text}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
