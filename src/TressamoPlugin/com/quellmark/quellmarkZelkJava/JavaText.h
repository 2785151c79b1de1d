// Texts between Java and the native side. Java strings cross as their UTF-16
// units (never through modified UTF-8), so characters beyond the BMP survive.
#pragma once

#include <string>
#include <vector>

#include <jni.h>

#include "platform/WinTypes.h"

// The string's units up to its first NUL (a wide text ends there).
std::u16string JavaStringText(JNIEnv* env, jstring string);
// A new string of exactly the text's units; null when the machine could not
// make it (its exception pending).
jstring NewJavaString(JNIEnv* env, const std::u16string& text);
// A new string of the UTF-16LE units in the bytes, each unit taken whole, up
// to the first NUL unit or the bytes' end.
jstring JavaStringFromUtf16Bytes(JNIEnv* env, const std::vector<ZorPlatform::BYTE>& bytes);
