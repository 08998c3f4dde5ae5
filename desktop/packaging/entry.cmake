# Writes the desktop entry ${KAVLOR_ENTRY_TEMPLATE} -> ${KAVLOR_ENTRY_OUT} for the executable
# at ${KAVLOR_INSTALLED_EXECUTABLE}: the Exec line names it, quoted where the path needs it. A path
# with a character that an Exec line cannot carry unambiguously is refused.
if(KAVLOR_INSTALLED_EXECUTABLE MATCHES "[\"`$\\\\]")
  message(FATAL_ERROR "the install path ${KAVLOR_INSTALLED_EXECUTABLE} has a character (\" ` $ \\) "
                      "that a desktop entry's Exec line cannot name")
endif()
string(REPLACE "%" "%%" KAVLOR_EXEC "${KAVLOR_INSTALLED_EXECUTABLE}")
if(KAVLOR_EXEC MATCHES "[^A-Za-z0-9/._+-]")
  set(KAVLOR_EXEC "\"${KAVLOR_EXEC}\"")
endif()
configure_file(${KAVLOR_ENTRY_TEMPLATE} ${KAVLOR_ENTRY_OUT} @ONLY)
