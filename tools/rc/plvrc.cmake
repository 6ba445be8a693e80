# plv_resources(target script.rc...): compiles a module's resource scripts
# (tools/rc/plvrc.py) into one source of the target, whose string table
# registers itself while the module is mapped and whose version resource
# GetFileVersionInfoW reads from the module file. A script error fails the
# build with the script's file and line. Scripts include headers from
# their own folder or the source tree's top. One call per target.
# Debian's python3, as for the emulated server: it starts at once.
find_program(PLV_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(PLV_RC_COMPILER ${CMAKE_CURRENT_LIST_DIR}/plvrc.py)

if(PLV_UNIT_TESTS)
  add_test(NAME rc_compiler_test COMMAND ${PLV_PYTHON3} -m unittest -v test_plvrc
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/tests)
  set_tests_properties(rc_compiler_test PROPERTIES LABELS unit)
endif()

function(plv_resources target)
  get_target_property(done ${target} PLV_RESOURCES)
  if(done)
    message(FATAL_ERROR "plv_resources: ${target} has its resources already; name all its scripts in one call")
  endif()
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "STATIC_LIBRARY")
    # The linker keeps no object of an archive that nothing calls.
    message(FATAL_ERROR "plv_resources: ${target} is a static library; resources belong to the module that links it")
  endif()
  set_target_properties(${target} PROPERTIES PLV_RESOURCES ON)
  set(scripts)
  foreach(script IN LISTS ARGN)
    get_filename_component(path ${script} ABSOLUTE)
    list(APPEND scripts ${path})
  endforeach()
  # Remembered for tools/plvdialogs, which shows every module's dialogs.
  set_property(GLOBAL APPEND PROPERTY PLV_RESOURCE_TARGETS ${target})
  set_target_properties(${target} PROPERTIES PLV_RESOURCE_SCRIPTS "${scripts}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${PLV_PYTHON3} ${PLV_RC_COMPILER} -o ${out} --depfile ${out}.d -I ${CMAKE_SOURCE_DIR} ${scripts}
    DEPENDS ${scripts} ${PLV_RC_COMPILER}
    DEPFILE ${out}.d
    COMMENT "Compiling the resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
