// com.quellmark.Registry: string values of the registry's 32-bit view.
#include <cstdio>
#include <string>

#include <jni.h>

#include "JavaBridge.h"
#include "JavaText.h"
#include "platform/Registry.h"
#include "platform/SystemMessages.h"
#include "platform/WideText.h"

using namespace ZorPlatform;

namespace {

bool IsStringType(DWORD type)
{
    // Only these three types pass; any other type fails the read.
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

DWORD ReadStringValue(jint rootKey, const std::u16string& subkey, const std::u16string& name, std::string& data)
{
    CRegistryKey key;
    // The jint goes through DWORD with its bit pattern unchanged, so root values above 0x7FFFFFFF
    // arrive from Java as negative ints. KEY_WOW64_32KEY selects the 32-bit view.
    DWORD error = key.Open(static_cast<RegistryRoot>(static_cast<DWORD>(rootKey)), subkey,
                           KEY_QUERY_VALUE | KEY_WOW64_32KEY);
    DWORD type = REG_NONE;
    if (error == ERROR_SUCCESS)
        error = key.QueryValue(name, type, data);
    // A non-string value becomes ERROR_UNSUPPORTED_TYPE and so reaches Java as a RuntimeException.
    if (error == ERROR_SUCCESS && !IsStringType(type))
        error = ERROR_UNSUPPORTED_TYPE;
    return error;
}

// The value's units with the last one dropped when it is a NUL: a
// REG_MULTI_SZ keeps the NULs between its strings and the one ending them.
std::u16string ValueText(const std::string& data)
{
    // For example, REG_SZ "ab" stored as a, b, NUL gives "ab", and REG_MULTI_SZ "a", "b" stored as
    // a NUL b NUL NUL gives "a\0b\0".
    std::u16string text = FromUtf16LeBytes(data);
    if (!text.empty() && text.back() == u'\0')
        text.pop_back();
    return text;
}

void ThrowWindowsError(JNIEnv* env, DWORD error)
{
    std::string text;
    FindSystemMessageText(error, text);
    char message[4096];
    // snprintf cuts the message at 4095 characters, so a long system text is truncated rather than
    // overflowing.
    std::snprintf(message, sizeof message, "Windows error %ld (%s)", static_cast<long>(error), text.c_str());
    ThrowJava(env, EJavaException::Runtime, message);
}

} // namespace

extern "C" JNIEXPORT jstring JNICALL Java_com_quellmark_Registry_getStringValue(JNIEnv* env, jclass, jint rootKey,
                                                                               jstring subkey, jstring valueName)
{
    return NativeCall<jstring>(nullptr, [&]() -> jstring {
        if (!subkey) {
            ThrowJava(env, EJavaException::IllegalArgument, "subkey cannot be NULL");
            return nullptr;
        }
        // A null value name reads the key's default value.
        const std::u16string name = valueName ? JavaStringText(env, valueName) : std::u16string();
        std::string data;
        if (const DWORD error = ReadStringValue(rootKey, JavaStringText(env, subkey), name, data);
            error != ERROR_SUCCESS) {
            ThrowWindowsError(env, error);
            return nullptr;
        }
        // If the string cannot be made, the null goes back with the machine's exception pending.
        return NewJavaString(env, ValueText(data));
    });
}
