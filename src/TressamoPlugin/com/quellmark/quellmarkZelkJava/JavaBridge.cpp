/*
 * Holds the library's per-load state: global references to the four exception classes and the
 * update lock's worker, both set up in JNI_OnLoad and released in JNI_OnUnload. ThrowJava uses a
 * kept class and falls back to a fresh look-up.
 */
#include "JavaBridge.h"

#include <memory>

#include "UpdateLockWorker.h"

namespace {

// In the order of EJavaException.
const char* const EXCEPTION_CLASSES[] = {
    "java/lang/IllegalArgumentException",
    "java/lang/NullPointerException",
    "java/lang/RuntimeException",
    "java/lang/Exception",
};
// The count comes from the table, and the table is indexed by EJavaException cast to int, so the
// two must stay in the same order.
constexpr int EXCEPTION_CLASS_COUNT = sizeof EXCEPTION_CLASSES / sizeof EXCEPTION_CLASSES[0];

jclass g_exceptionClasses[EXCEPTION_CLASS_COUNT] = {};
std::unique_ptr<CUpdateLockWorker> g_lockWorker;

// Keeps every class in order; false at the first that cannot be found.
bool KeepExceptionClasses(JNIEnv* env)
{
    for (int index = 0; index < EXCEPTION_CLASS_COUNT; ++index) {
        jclass found = env->FindClass(EXCEPTION_CLASSES[index]);
        if (!found) {
            // The pending NoClassDefFoundError is cleared so JNI_OnLoad can still return normally.
            // Classes kept before the failure stay kept, and the worker is then not created.
            env->ExceptionClear();
            return false;
        }
        // A global reference keeps the class valid beyond the local frame of JNI_OnLoad.
        g_exceptionClasses[index] = static_cast<jclass>(env->NewGlobalRef(found));
        env->DeleteLocalRef(found);
    }
    return true;
}

void DropExceptionClasses(JNIEnv* env)
{
    for (jclass& kept : g_exceptionClasses) {
        // env is null when GetEnv failed at unload; the entries are then only cleared.
        if (kept && env)
            env->DeleteGlobalRef(kept);
        kept = nullptr;
    }
}

} // namespace

void ThrowJava(JNIEnv* env, EJavaException kind, const char* message)
{
    const int index = static_cast<int>(kind);
    if (g_exceptionClasses[index]) {
        env->ThrowNew(g_exceptionClasses[index], message);
        return;
    }
    jclass found = env->FindClass(EXCEPTION_CLASSES[index]);
    if (found) {
        env->ThrowNew(found, message);
        env->DeleteLocalRef(found);
    }
}

CUpdateLockWorker* UpdateLockWorker()
{
    return g_lockWorker.get();
}

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/)
{
    JNIEnv* env = nullptr;
    vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2);
    if (env && KeepExceptionClasses(env)) {
        // The worker is made only when every exception class was kept. NativeCall keeps an
        // exception from construction or Start away from the machine.
        NativeCall(0, [] {
            g_lockWorker = std::make_unique<CUpdateLockWorker>();
            g_lockWorker->Start();
            return 0;
        });
    }
    return JNI_VERSION_1_2;
}

extern "C" JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* vm, void* /*reserved*/)
{
    // The worker goes first, before the exception classes are dropped.
    g_lockWorker.reset();
    JNIEnv* env = nullptr;
    vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2);
    DropExceptionClasses(env);
}
