# hva_module_resources(target VERSION a.b.c.d [PRODUCT_VERSION a.b.c.d]
#                      [VALUES key=text...] [STRINGS number=text...]
#                      [TYPE_LIBRARY file] [MESSAGE_TABLE file])
# Puts the module's version record (the file and product versions and the
# string values), its string table, its type library and its message table (a
# message catalogue, platform/MessageTables.h) into named sections
# of the linked ELF file, where the platform's version and resource calls read
# them from the file alone. The sections are not loaded with the module.
function(hva_module_resources target)
  cmake_parse_arguments(R "" "VERSION;PRODUCT_VERSION;TYPE_LIBRARY;MESSAGE_TABLE" "VALUES;STRINGS" ${ARGN})
  if(NOT R_VERSION OR R_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "hva_module_resources(${target}): VERSION is needed; unknown: ${R_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT R_PRODUCT_VERSION)
    set(R_PRODUCT_VERSION ${R_VERSION})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(file_type app)
  else()
    set(file_type dll)
  endif()
  set(entries)
  foreach(value IN LISTS R_VALUES)
    list(APPEND entries "value:${value}")
  endforeach()
  foreach(string IN LISTS R_STRINGS)
    list(APPEND entries "string:${string}")
  endforeach()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.resources)
  set(sections --add-section .hva.version=${dir}/version)
  if(R_STRINGS)
    list(APPEND sections --add-section .hva.strings=${dir}/strings)
  endif()
  if(R_TYPE_LIBRARY)
    get_filename_component(R_TYPE_LIBRARY ${R_TYPE_LIBRARY} ABSOLUTE)
    list(APPEND sections --add-section .hva.typelib=${R_TYPE_LIBRARY})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${R_TYPE_LIBRARY})
  endif()
  if(R_MESSAGE_TABLE)
    get_filename_component(R_MESSAGE_TABLE ${R_MESSAGE_TABLE} ABSOLUTE)
    list(APPEND sections --add-section .hva.messages=${R_MESSAGE_TABLE})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${R_MESSAGE_TABLE})
  endif()
  add_dependencies(${target} hva_resource_sections)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND hva_resource_sections ${dir} ${file_type} ${R_VERSION} ${R_PRODUCT_VERSION} ${entries}
    COMMAND ${CMAKE_OBJCOPY} ${sections} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
