# The folders every test of a run is given as its temporary folder (TMPDIR) and its runtime folder
# (XDG_RUNTIME_DIR), run by ctest as the fixture around all the tests:
#   cmake -D ACTION=before|after -D TEMPORARY=<folder> -D RUNTIME=<folder> -D RECORD=<file> -P TestFolders.cmake
# before: makes both folders (the runtime folder only its owner may enter, as Qt and the sound
#         library require) and records what the temporary folder holds;
# after:  fails, naming them, when the temporary folder holds anything it did not hold before: a
#         file or folder a test or one of its programs made and left.

cmake_minimum_required(VERSION 3.25)

foreach(variable ACTION TEMPORARY RUNTIME RECORD)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "TestFolders.cmake: ${variable} is not set")
  endif()
endforeach()

function(entries_of folder out)
  file(GLOB names LIST_DIRECTORIES true RELATIVE "${folder}" "${folder}/*")
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

if(ACTION STREQUAL "before")
  file(MAKE_DIRECTORY "${TEMPORARY}" "${RUNTIME}")
  file(CHMOD "${RUNTIME}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  entries_of("${TEMPORARY}" names)
  file(WRITE "${RECORD}" "${names}")
elseif(ACTION STREQUAL "after")
  if(NOT EXISTS "${RECORD}")
    message(FATAL_ERROR "No record of what ${TEMPORARY} held before the tests")
  endif()
  file(READ "${RECORD}" before)
  entries_of("${TEMPORARY}" now)
  set(left "")
  foreach(name IN LISTS now)
    if(NOT name IN_LIST before)
      list(APPEND left "${name}")
    endif()
  endforeach()
  if(left)
    list(JOIN left "\n  " lines)
    message(FATAL_ERROR "The tests left these in their temporary folder ${TEMPORARY}:\n  ${lines}")
  endif()
else()
  message(FATAL_ERROR "TestFolders.cmake: unknown ACTION '${ACTION}'")
endif()
