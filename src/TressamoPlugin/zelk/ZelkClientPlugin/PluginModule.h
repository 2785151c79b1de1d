// What the client plug-in's load finds, shared by its entries: its own
// handle and file, the agent module's path beside it and the language of its
// About box.
#pragma once

#include <string>

#include "platform/WinTypes.h"

// The language when neither the add-on key nor "zelkinstall.ini" gives one.
constexpr ZorPlatform::DWORD PLUGIN_DEFAULT_LANGUAGE_ID = 1033;

struct CPluginModule {
    const void* handle = nullptr;
    // The plug-in's file (a Linux path), whose message table the About box reads.
    std::string file;
    // "<the plug-in's folder>\ZelkClientAgent.dll"; empty when the plug-in's
    // path was not found.
    std::u16string agentPath;
    ZorPlatform::DWORD languageId = PLUGIN_DEFAULT_LANGUAGE_ID;
};

CPluginModule& PluginModule();

// Finds the plug-in's file and folder (handle: any address of its image),
// the agent's path and the language: the add-on key's "ZelkLangId", else
// "languageId" of section "Locale" of "zelkinstall.ini" beside the plug-in.
void LoadPluginModule(const void* anchor);

// Reads "ZelkLangId" of HKEY_LOCAL_MACHINE "SOFTWARE\Quellmark\Zelk Client"
// (at most four bytes, of any type) into the module's language: 1 when read,
// else 0 (logged).
int GetRegSetting();
