// The client's install sequence: the entries the antivirus client's patch
// program calls while it installs the add-on's client package (StartAction,
// StartItem, CheckFileEx, EndItem, IsRollbackEx, EndAction, in this order),
// and the rundll-style InstallW, which runs the same sequence without it.
// Every outcome the console should see is reported to the server plug-in
// (Report, message id 1).
#pragma once

#include <string>

#include "platform/UpdateLibrary.h"
#include "zelk/ZelkClientAgent/AgentModule.h"

// 0 when the update library is loaded (from the patch program's folder, else
// the antivirus client's), 1 when not.
ZELK_CLIENT_EXPORT int StartAction();
// Logs the item; option bit 0x2 makes the sequence an auto-rollback. 1.
ZELK_CLIENT_EXPORT int StartItem(const char* fileName, int itemClass, int itemType, int options,
                                   const ZorPlatform::QKU_VERSION* from, const ZorPlatform::QKU_VERSION* to);
// Logs the file; 1.
ZELK_CLIENT_EXPORT int CheckFileEx(const char* fileName);
// The install sequence in a multi-threaded apartment: RunInstallSequence's result.
ZELK_CLIENT_EXPORT int EndItem(int update, const ZorPlatform::QKU_VERSION* from, const ZorPlatform::QKU_VERSION* to);
// 0.
ZELK_CLIENT_EXPORT int IsRollbackEx();
// Releases the update library; 0.
ZELK_CLIENT_EXPORT int EndAction();
// The whole sequence from versions 1.5.2372 to 1.5.2373, registration tried
// once: 0 success; 200 the sequence failed; 300 unsupported platform; 400 no
// update library. (Runners that take no result ignore it.)
ZELK_CLIENT_EXPORT int InstallW(void* window, void* instance, char16_t* commandLine, int show);
// Nothing.
ZELK_CLIENT_EXPORT void PreInstallW(void* window, void* instance, char16_t* commandLine, int show);

// 1 when the sequence reached its end or stopped for an auto-rollback, 0
// when it stopped (reported, except for a registry failure, which is only
// logged). Holds the machine-wide mutex "ZELKCLIENT_MUTEX" throughout.
int RunInstallSequence(int update, const ZorPlatform::QKU_VERSION* from, const ZorPlatform::QKU_VERSION* to);
// Copies the language's transforms into "<client folder>\temp\internat\<id>\"
// for a later installation: 1, or 0 after reporting the failure.
int PrepareL10nFiles(const std::u16string& clientFolder);
