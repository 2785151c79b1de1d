// The update lock's native methods of com.quellmark.SrvSDK.
#include <jni.h>

#include "JavaBridge.h"
#include "UpdateLockWorker.h"

using namespace ZorPlatform;

namespace {

// The request's result, E_FAIL when the library has no worker.
HRESULT RunLockRequest(std::size_t index)
{
    HRESULT result = E_FAIL;
    // The result starts as E_FAIL and is written only when the worker carries the request out.
    // RunOnWorker's own return is not read, so a failure to set the worker up also yields E_FAIL.
    CLockRequest request{&result};
    if (CUpdateLockWorker* worker = UpdateLockWorker())
        worker->RunOnWorker(index, request);
    return result;
}

} // namespace

extern "C" JNIEXPORT jint JNICALL Java_com_quellmark_SrvSDK_acquireTRESSAUpdateLock(JNIEnv* env, jclass)
{
    return NativeCall<jint>(2, [&]() -> jint {
        const HRESULT result = RunLockRequest(CUpdateLockWorker::ACQUIRE);
        if (result >= 0)
            return 0;
        // In the shown code E_ABORT comes only from a wait that timed out while another holder
        // kept the mutex. Each failure raises a Java exception and still returns its code, 1 or 2.
        if (result == E_ABORT) {
            ThrowJava(env, EJavaException::Runtime, " time-out because other update-session is ongoing.");
            return 1;
        }
        ThrowJava(env, EJavaException::Exception, " unknown error during allocate mutex from windows.");
        return 2;
    });
}

extern "C" JNIEXPORT jint JNICALL Java_com_quellmark_SrvSDK_releaseTRESSAUpdateLock(JNIEnv*, jclass)
{
    // Any negative result gives 1 and raises no exception. That includes E_POINTER from a release
    // before any acquire opened the mutex.
    return NativeCall<jint>(1, [] { return RunLockRequest(CUpdateLockWorker::RELEASE) < 0 ? 1 : 0; });
}
