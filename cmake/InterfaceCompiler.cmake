# hva_interface_definition(target DEFINITION file)
# Compiles an interface definition (src/platform/tools/InterfaceDefinition.h)
# at build time into <name>_i.h, the identifiers and abstract interface
# classes; <name>_p.cpp, the interfaces' proxies and stubs; and <name>.tlb,
# the type library (<name> is the definition's file name without extension).
# The INTERFACE target puts the header on its users' include path and has the
# files generated before they build; its properties HVA_PROXY_STUB_SOURCE and
# HVA_TYPE_LIBRARY name the other two files.
function(hva_interface_definition target)
  cmake_parse_arguments(I "" "DEFINITION" "" ${ARGN})
  if(NOT I_DEFINITION OR I_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "hva_interface_definition(${target}): DEFINITION is needed; unknown: ${I_UNPARSED_ARGUMENTS}")
  endif()
  get_filename_component(definition ${I_DEFINITION} ABSOLUTE)
  get_filename_component(base ${definition} NAME_WE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(outputs ${dir}/${base}_i.h ${dir}/${base}_p.cpp ${dir}/${base}.tlb)
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND hva_interface_compiler ${definition} ${dir} ${base}
    DEPENDS ${definition} hva_interface_compiler
    COMMENT "Compiling the interface definition ${base}"
    VERBATIM)
  add_custom_target(${target}_generated DEPENDS ${outputs})
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${dir})
  target_link_libraries(${target} INTERFACE platform)
  add_dependencies(${target} ${target}_generated)
  set_target_properties(${target} PROPERTIES
    HVA_PROXY_STUB_SOURCE ${dir}/${base}_p.cpp
    HVA_TYPE_LIBRARY ${dir}/${base}.tlb)
endfunction()

# hva_proxy_stub_library(name INTERFACE target)
# The proxy/stub library of an interface definition's target: a shared
# object of the generated proxies and stubs that exports only the broker's
# lookup and the registration entries.
function(hva_proxy_stub_library name)
  cmake_parse_arguments(P "" "INTERFACE" "" ${ARGN})
  if(NOT P_INTERFACE OR P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "hva_proxy_stub_library(${name}): INTERFACE is needed; unknown: ${P_UNPARSED_ARGUMENTS}")
  endif()
  get_target_property(source ${P_INTERFACE} HVA_PROXY_STUB_SOURCE)
  add_library(${name} MODULE ${source})
  target_link_libraries(${name} PRIVATE ${P_INTERFACE})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
endfunction()
