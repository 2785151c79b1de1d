// The classes that the console CGI library exports: a module that carries
// the library and exports them links it with its symbols kept
// (hva_add_addon_module's EXPORT_CGI); every other program and module keeps
// them to itself.
#pragma once

#define CGI_CONSOLE_EXPORT __attribute__((visibility("default")))
