# Run by CPack on its staging tree before it packs: takes out of the programs the compiler's
# identification and the notes that Debian's own packaging strips, as lintian expects.
file(GLOB_RECURSE _programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
foreach(_program IN LISTS _programs)
  execute_process(
    COMMAND "${CPACK_BRENHOLLOW_OBJCOPY}" --remove-section=.comment --remove-section=.note
      "${_program}"
    RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "objcopy failed on ${_program}")
  endif()
endforeach()
