# uc_shared_library(<target> OUTPUT_NAME <file name without .so>
#                   EXPORTS <version script> [PREEMPTIBLE <dynamic list>] [NO_UNDEFINED])
# A deliverable library: exact file name, hidden symbols except those the version
# script lists. With PREEMPTIBLE, every reference binds inside the library except
# the symbols of the dynamic list (the process-wide application name), so two
# libraries carrying the same shared code never bind to each other's copy.
function(uc_shared_library target)
  cmake_parse_arguments(ARG "NO_UNDEFINED" "OUTPUT_NAME;EXPORTS;PREEMPTIBLE" "" ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ".so" OUTPUT_NAME ${ARG_OUTPUT_NAME}
    LINK_DEPENDS ${ARG_EXPORTS})
  target_link_options(${target} PRIVATE "-Wl,--version-script=${ARG_EXPORTS}")
  if(ARG_PREEMPTIBLE)
    target_link_options(${target} PRIVATE "-Wl,--dynamic-list=${ARG_PREEMPTIBLE}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ARG_PREEMPTIBLE})
  endif()
  if(ARG_NO_UNDEFINED AND NOT UC_SANITIZE AND NOT UC_TSAN AND NOT UC_FUZZ)
    target_link_options(${target} PRIVATE "-Wl,--no-undefined")
  endif()
endfunction()
