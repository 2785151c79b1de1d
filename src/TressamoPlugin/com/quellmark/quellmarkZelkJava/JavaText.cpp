/*
 * Copies text between Java strings and std::u16string unit by unit, through GetStringRegion and
 * NewString. Where the native side ends a text at NUL, it is cut there.
 */
#include "JavaText.h"

#include <string_view>

#include "platform/WideText.h"

using namespace ZorPlatform;

std::u16string JavaStringText(JNIEnv* env, jstring string)
{
    // The length is in UTF-16 units; for example, "a\0b" comes back as "a".
    std::u16string text(static_cast<size_t>(env->GetStringLength(string)), u'\0');
    env->GetStringRegion(string, 0, static_cast<jsize>(text.size()), reinterpret_cast<jchar*>(text.data()));
    return UpToFirstZero(text);
}

jstring NewJavaString(JNIEnv* env, const std::u16string& text)
{
    return env->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
}

jstring JavaStringFromUtf16Bytes(JNIEnv* env, const std::vector<ZorPlatform::BYTE>& bytes)
{
    const std::string_view units(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return NewJavaString(env, UpToFirstZero(FromUtf16LeBytes(units)));
}
