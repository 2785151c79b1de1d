// Secrets kept in the registry and the command lines programs are started
// with. The first byte (modulo 2) chooses what the rest is: 0 a protected
// blob, unprotected (this machine did not protect it: it must be refused, and
// what it protects must come back unchanged); 1 a command line as UTF-16LE,
// split into its arguments.
#include <string>

#include "FuzzSupport.h"
#include "platform/DataProtection.h"
#include "platform/Processes.h"
#include "platform/WideText.h"

using namespace ZorPlatform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    HvaFuzz::CKindedInput input;
    if (!HvaFuzz::SplitKind(data, size, 2, input))
        return 0;
    const std::string bytes = input.Bytes();
    if (input.kind == 0) {
        CWipingNarrowString plain;
        if (CryptUnprotectData(bytes, plain) == ERROR_SUCCESS)
            __builtin_trap();
        std::string blob;
        if (CryptProtectData(bytes, blob) != ERROR_SUCCESS || CryptUnprotectData(blob, plain) != ERROR_SUCCESS ||
            std::string(plain.data(), plain.size()) != bytes)
            __builtin_trap();
        return 0;
    }
    for (const std::u16string& argument : CommandLineToArgv(FromUtf16LeBytes(bytes)))
        (void)argument.size();
    return 0;
}
