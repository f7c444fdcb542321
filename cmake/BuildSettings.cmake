# Build settings of the service core and the daemon: the options file's wrapping key, the
# wrapped options key and the passphrase material. Checked here; an unset value gets a
# throwaway one kept for this build folder. They reach the code only through the generated
# header "uc_build_settings.h" (byte-array initialisers, never literals in the source), and
# the tests read the values used from ${UC_BUILD_SETTINGS_JSON}. Never log them.
set(UC_OPTIONS_WRAP_KEY "7351" CACHE STRING
  "4-character key that wraps the options key")
set(UC_OPTIONS_WRAPPED_KEY "" CACHE STRING
  "24-character Base64 text: the options key (8 to 15 characters) wrapped with UC_OPTIONS_WRAP_KEY; empty for a throwaway one")
set(UC_PASSPHRASE_MATERIAL_HEX "" CACHE STRING
  "144 hexadecimal digits: the 72 bytes of the daemon's passphrase material; empty for throwaway bytes")

# The system interpreter starts fastest; the script needs only the standard library.
if(EXISTS /usr/bin/python3 AND NOT Python3_EXECUTABLE)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(UC_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(UC_BUILD_SETTINGS_JSON ${CMAKE_BINARY_DIR}/uc_build_settings.json)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/build_settings.py
    "--wrap-key=${UC_OPTIONS_WRAP_KEY}"
    "--wrapped-key=${UC_OPTIONS_WRAPPED_KEY}"
    "--material-hex=${UC_PASSPHRASE_MATERIAL_HEX}"
    --state ${CMAKE_BINARY_DIR}/uc_throwaway_settings.json
    --header ${UC_GENERATED_DIR}/uc_build_settings.h
    --json ${UC_BUILD_SETTINGS_JSON}
  RESULT_VARIABLE settings_status
  OUTPUT_VARIABLE settings_note
  ERROR_VARIABLE settings_error
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT settings_status EQUAL 0)
  message(FATAL_ERROR "Bad build setting: ${settings_error}")
endif()
if(settings_note)
  message(WARNING "${settings_note}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/build_settings.py ${CMAKE_CURRENT_LIST_DIR}/uc_blowfish.py)
include_directories(${UC_GENERATED_DIR})
