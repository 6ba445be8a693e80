# plv_idl(<target> <file.idl> [GUIDS_ONLY]): runs tools/idl/idlgen.py on the
# file and adds what it writes to the target: the header (its folder on the
# include path) and the GUIDs, and unless GUIDS_ONLY the dispatch tables,
# fire helpers and the exported type library. A module that implements the
# interfaces takes it whole; a program that only uses them takes GUIDS_ONLY.
# Debian's python3, as for the resource compiler.
find_program(PLV_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(PLV_IDL_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/idlgen.py)

function(plv_idl target idl)
  cmake_parse_arguments(ARG "GUIDS_ONLY" "" "" ${ARGN})
  get_filename_component(source ${idl} ABSOLUTE)
  get_filename_component(stem ${idl} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/idl)
  set(outputs ${out}/${stem}.h ${out}/${stem}_guids.cpp ${out}/${stem}_tables.cpp)
  get_property(done DIRECTORY PROPERTY plv_idl_${stem})
  if(NOT done)
    add_custom_command(OUTPUT ${outputs}
      COMMAND ${PLV_PYTHON3} ${PLV_IDL_GENERATOR} ${source} --out ${out}
      DEPENDS ${source} ${PLV_IDL_GENERATOR}
      COMMENT "Generating the interfaces of ${stem}.idl")
    set_property(DIRECTORY PROPERTY plv_idl_${stem} TRUE)
  endif()
  target_sources(${target} PRIVATE ${out}/${stem}.h ${out}/${stem}_guids.cpp)
  if(NOT ARG_GUIDS_ONLY)
    target_sources(${target} PRIVATE ${out}/${stem}_tables.cpp)
  endif()
  target_include_directories(${target} PRIVATE ${out})
endfunction()
