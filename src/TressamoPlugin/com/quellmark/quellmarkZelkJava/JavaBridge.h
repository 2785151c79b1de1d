// What the library keeps while a virtual machine has it loaded: the
// exception classes looked up at load and the update lock's worker; and the
// frame that keeps C++ exceptions inside a native method.
#pragma once

#include <exception>

#include <jni.h>

class CUpdateLockWorker;

enum class EJavaException { IllegalArgument, NullPointer, Runtime, Exception };

// Throws a new exception of the class with the message (plain ASCII). A class
// that could not be kept at load is looked up now; when that fails too, the
// look-up's own error is what the caller gets.
void ThrowJava(JNIEnv* env, EJavaException kind, const char* message);

// The worker, or null when the library could not create it at load.
CUpdateLockWorker* UpdateLockWorker();

// Runs a native method's body; any C++ exception becomes the method's
// failure value, since none may reach the virtual machine.
template <typename Result, typename Body>
Result NativeCall(Result failure, Body body) noexcept
{
    try {
        return body();
    } catch (...) {
        return failure;
    }
}
