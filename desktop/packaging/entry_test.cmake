# cmake -DKAVLOR_ENTRY_TEMPLATE=... -DKAVLOR_APP_ID=... -DWORK=<folder> -P entry_test.cmake
# The entry written for install paths that need quoting is valid and its Exec line names the path.
foreach(case IN ITEMS "/usr/bin/kavlor-desktop|/usr/bin/kavlor-desktop"
                      "/home/a surgeon/.local/bin/kavlor-desktop|\"/home/a surgeon/.local/bin/kavlor-desktop\""
                      "/srv/100%/bin/kavlor-desktop|\"/srv/100%%/bin/kavlor-desktop\"")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 KAVLOR_INSTALLED_EXECUTABLE)
  list(GET case 1 expected)
  set(KAVLOR_ENTRY_OUT ${WORK}/${KAVLOR_APP_ID}.desktop)
  include(${CMAKE_CURRENT_LIST_DIR}/entry.cmake)
  execute_process(COMMAND desktop-file-validate ${KAVLOR_ENTRY_OUT} RESULT_VARIABLE invalid OUTPUT_VARIABLE why
                  ERROR_VARIABLE why)
  if(invalid)
    message(FATAL_ERROR "the entry for ${KAVLOR_INSTALLED_EXECUTABLE} is not valid: ${why}")
  endif()
  file(STRINGS ${KAVLOR_ENTRY_OUT} exec REGEX "^Exec=")
  if(NOT exec STREQUAL "Exec=${expected}")
    message(FATAL_ERROR "for ${KAVLOR_INSTALLED_EXECUTABLE}: ${exec}, not Exec=${expected}")
  endif()
endforeach()
