# Imported targets for the Debian packages the system builds on.

find_package(OpenSSL 3 REQUIRED)
find_package(EXPAT REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

# wxWidgets through wx-config: one interface target per set of libraries.
find_program(WX_CONFIG wx-config REQUIRED)
# COMPILE names the libraries whose compile flags apply (wx-config drops
# wxUSE_GUI=0 when "net" is named with "base"), LIBS the libraries to link.
function(hva_wx_target name)
  cmake_parse_arguments(WX "" "" "COMPILE;LIBS" ${ARGN})
  list(JOIN WX_COMPILE "," wx_compile)
  list(JOIN WX_LIBS "," wx_libs)
  execute_process(COMMAND ${WX_CONFIG} --cxxflags ${wx_compile}
                  OUTPUT_VARIABLE wx_cflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${WX_CONFIG} --libs ${wx_libs}
                  OUTPUT_VARIABLE wx_libflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(wx_cflags UNIX_COMMAND "${wx_cflags}")
  separate_arguments(wx_libflags UNIX_COMMAND "${wx_libflags}")
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  foreach(flag IN LISTS wx_cflags)
    if(flag MATCHES "^-I(.*)")
      # System includes: the library's own headers are not ours to keep warning-free.
      target_include_directories(${name} SYSTEM INTERFACE ${CMAKE_MATCH_1})
    elseif(flag STREQUAL "-DwxUSE_GUI=0")
      # A program on the display libraries (property HVA_WX_GUI) still links
      # libraries built on wxBase alone, whose headers must then see the GUI.
      target_compile_definitions(${name} INTERFACE
        $<$<NOT:$<BOOL:$<TARGET_PROPERTY:HVA_WX_GUI>>>:wxUSE_GUI=0>)
    elseif(flag MATCHES "^-D(.*)")
      target_compile_definitions(${name} INTERFACE ${CMAKE_MATCH_1})
    else()
      target_compile_options(${name} INTERFACE ${flag})
    endif()
  endforeach()
  target_link_libraries(${name} INTERFACE ${wx_libflags})
endfunction()

hva_wx_target(wx::base COMPILE base LIBS base net)
# The display libraries, for the programs with windows (hva_config, the agent).
hva_wx_target(wx::gui COMPILE core,base LIBS core,base,net)

# A library whose headers derive from the display library's classes (the
# agent's application object derives from wxApp) sets HVA_WX_GUI_INTERFACE: every
# target that links it, directly or through other libraries, then compiles on
# the display headers too, so that those classes have one layout in every
# object file. Call once, after the last target is made.
function(hva_spread_wx_gui)
  set(pending ${CMAKE_SOURCE_DIR})
  set(targets)
  while(pending)
    list(POP_FRONT pending directory)
    get_property(made DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(below DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    list(APPEND targets ${made})
    list(APPEND pending ${below})
  endwhile()
  foreach(target IN LISTS targets)
    _hva_links_wx_gui_user(${target} uses)
    if(uses)
      set_target_properties(${target} PROPERTIES HVA_WX_GUI ON)
    endif()
  endforeach()
endfunction()

# True in result when the target, or a library it links, sets HVA_WX_GUI_INTERFACE.
function(_hva_links_wx_gui_user target result)
  get_target_property(marked ${target} HVA_WX_GUI_INTERFACE)
  if(marked)
    set(${result} TRUE PARENT_SCOPE)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  set(linked)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(linked ${target} LINK_LIBRARIES)
  endif()
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  foreach(library IN LISTS linked interface)
    if(TARGET ${library})
      _hva_links_wx_gui_user(${library} uses)
      if(uses)
        set(${result} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${result} FALSE PARENT_SCOPE)
endfunction()

# SQLite with encryption: SQLCipher must come ahead of the system SQLite that
# wxSQLite3 was linked against, so every sqlite3_* call resolves to SQLCipher.
# --no-as-needed keeps libsqlcipher in a program's dependency list even when the
# program itself calls no SQLite function.
find_path(SQLCIPHER_INCLUDE_DIR sqlite3.h PATHS /usr/include/sqlcipher NO_DEFAULT_PATH REQUIRED)
find_library(SQLCIPHER_LIBRARY sqlcipher REQUIRED)
find_library(WXSQLITE3_LIBRARY wxsqlite3-3.2 REQUIRED)
add_library(hva::sqlite INTERFACE IMPORTED GLOBAL)
target_include_directories(hva::sqlite SYSTEM BEFORE INTERFACE ${SQLCIPHER_INCLUDE_DIR})
target_compile_definitions(hva::sqlite INTERFACE SQLITE_HAS_CODEC)
target_link_libraries(hva::sqlite INTERFACE
  "-Wl,--no-as-needed" ${SQLCIPHER_LIBRARY} ${WXSQLITE3_LIBRARY} "-Wl,--as-needed"
  wx::base)
# SQLCipher's SQLite alone, for code that calls SQLite without wxSQLite3.
add_library(hva::sqlcipher INTERFACE IMPORTED GLOBAL)
target_include_directories(hva::sqlcipher SYSTEM BEFORE INTERFACE ${SQLCIPHER_INCLUDE_DIR})
target_compile_definitions(hva::sqlcipher INTERFACE SQLITE_HAS_CODEC)
target_link_libraries(hva::sqlcipher INTERFACE ${SQLCIPHER_LIBRARY})

# Lua 5.4, for the stand-in script library.
find_path(LUA_INCLUDE_DIR lua.h PATHS /usr/include/lua5.4 NO_DEFAULT_PATH REQUIRED)
find_library(LUA_LIBRARY lua5.4 REQUIRED)
add_library(hva::lua INTERFACE IMPORTED GLOBAL)
target_include_directories(hva::lua SYSTEM INTERFACE ${LUA_INCLUDE_DIR})
target_link_libraries(hva::lua INTERFACE ${LUA_LIBRARY})

if(HVA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(HVA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
