// The SDK's native methods of com.quellmark.SrvSDK: each checks its Java
// arguments, calls one method of a fresh SDK object and turns the result
// back into Java values.
#include <cstdio>
#include <string>
#include <vector>

#include <jni.h>

#include "JavaBridge.h"
#include "JavaText.h"
#include "SdkObject.h"

using namespace ZorPlatform;

namespace {

// Result codes of the int methods.
constexpr jint SUCCEEDED_CALL = 0;
// NO_OBJECT means the SDK object could not be made through the broker.
constexpr jint NO_OBJECT = 1;
constexpr jint FAILED_CALL = 2;
constexpr jint ADD_REFUSED = 3;
// BAD_ARGUMENT normally comes with the IllegalArgumentException from Check.
// replaceClientQFIDForDeployingSession also returns it, without an exception, for a failed SDK
// call or a C++ exception.
constexpr jint BAD_ARGUMENT = -1;
constexpr jint NO_ADD_METHOD = -2;
constexpr jint NO_OBJECT_OF_QUERY = -3;
// Returned by hasLoginSessionExpired both for a failed SDK call and for a C++ exception.
constexpr jint SESSION_EXPIRED = -5;

// Step codes of the text methods' messages.
constexpr int STEP_NO_OBJECT = -2;
// These appear in the message ThrowStep builds; 0 means the text was obtained.
constexpr int STEP_FAILED_CALL = -3;
constexpr int STEP_NO_BYTES = -4;

// Sizes are in bytes of zero-filled in-out buffers; 8192 bytes hold 4096 UTF-16 units.
constexpr size_t HEADER_BUFFER_BYTES = 8192;
constexpr size_t SESSION_BUFFER_BYTES = 4096;

// JNI signatures of the callback's add: two Strings, three Strings, and four Strings plus an int,
// each returning boolean.
constexpr const char* DOMAIN_ADD = "(Ljava/lang/String;Ljava/lang/String;)Z";
constexpr const char* DOMAIN_TREE_ADD = "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Z";
constexpr const char* CLIENT_ADD = "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;I)Z";
// No column index is -1, so every column is passed as a String.
constexpr int NO_INT_COLUMN = -1;
constexpr int CLIENT_PLATFORM_COLUMN = 4;

// False, with the IllegalArgumentException thrown, when the check fails.
bool Check(JNIEnv* env, bool holds, const char* message)
{
    // A jobject passed as holds converts to true when it is non-null.
    if (!holds)
        ThrowJava(env, EJavaException::IllegalArgument, message);
    return holds;
}

// The result of a session method: NO_OBJECT, failed, or SUCCEEDED_CALL.
template <typename Call>
jint SessionCall(jint failed, Call call)
{
    // The object lives only for this call. Only a negative HRESULT counts as failure, so S_FALSE
    // gives SUCCEEDED_CALL.
    CSdkObject sdk;
    if (!sdk)
        return NO_OBJECT;
    return call(sdk) < 0 ? failed : SUCCEEDED_CALL;
}

VARIANT ZeroBytes(size_t count)
{
    // The SDK receives this zero-filled byte array as its buffer to fill.
    const std::vector<BYTE> zeros(count, 0);
    return MakeVariantBytes(zeros.data(), zeros.size());
}

bool HoldsBytes(const VARIANT& value)
{
    // Only the exact type VT_ARRAY | VT_UI1 with a non-null array counts.
    return value.vt == (VT_ARRAY | VT_UI1) && value.parray;
}

// "<method>(<argument>) returned (<step>) <step as hex>", at most 127 characters.
void ThrowStep(JNIEnv* env, const char* method, jint argument, int step)
{
    char message[128];
    // The hex form prints the step as unsigned; for example, step -3 gives "... returned (-3)
    // 0xfffffffd". Messages are truncated at 127 characters.
    std::snprintf(message, sizeof message, "%s(%d) returned (%d) %#x", method, static_cast<int>(argument), step,
                  static_cast<unsigned>(step));
    ThrowJava(env, EJavaException::IllegalArgument, message);
}

// A text that the SDK returns as the bytes of its wide buffer; null, with the
// step's exception thrown, on failure.
template <typename Call>
jstring TextCall(JNIEnv* env, const char* method, jint argument, Call call)
{
    CSdkObject sdk;
    int step = STEP_NO_OBJECT;
    VARIANT text;
    if (sdk)
        step = call(sdk, text) < 0 ? STEP_FAILED_CALL : HoldsBytes(text) ? 0 : STEP_NO_BYTES;
    if (step != 0) {
        ThrowStep(env, method, argument, step);
        return nullptr;
    }
    return JavaStringFromUtf16Bytes(env, VariantBytes(text));
}

jstring ElementString(JNIEnv* env, const VARIANT& element)
{
    // Elements that are not BSTRs become empty strings, so every column still gets a String.
    return NewJavaString(env, element.vt == VT_BSTR ? element.bstrVal : std::u16string());
}

// Calls add with each row's columns (texts, and the int column as an int).
// A row's strings are dropped once add returned, so that any number of rows
// fits the local frame. An add that throws ends the rows with its exception
// pending for the Java caller.
jint PassRows(JNIEnv* env, jobject callback, jmethodID add, const VARIANT& rows, LONG columns, int intColumn)
{
    // Only a two-dimensional array is walked. Rows run over the first dimension's bounds, and
    // columns are read from 0 to columns - 1.
    if (!(rows.vt & VT_ARRAY) || !rows.parray || SafeArrayGetDim(*rows.parray) != 2)
        return FAILED_CALL;
    // If the bound calls leave these defaults in place, last < first and no row is passed.
    LONG first = 0, last = -1;
    SafeArrayGetLBound(*rows.parray, 1, first);
    SafeArrayGetUBound(*rows.parray, 1, last);
    jint result = SUCCEEDED_CALL;
    // The argument slots are reused for every row, and each slot is written again before each
    // call.
    std::vector<jvalue> arguments(static_cast<size_t>(columns));
    for (LONG row = first; row <= last; ++row) {
        std::vector<jobject> strings;
        for (LONG column = 0; column < columns; ++column) {
            const LONG indices[] = {row, column};
            VARIANT element;
            SafeArrayGetElement(*rows.parray, indices, element);
            if (column == intColumn) {
                // An int column that is not VT_I4 is passed as 0.
                arguments[column].i = element.vt == VT_I4 ? element.lVal : 0;
            } else {
                strings.push_back(ElementString(env, element));
                arguments[column].l = strings.back();
            }
        }
        // A string the machine could not make leaves its error pending: no call may follow.
        const jboolean added =
            env->ExceptionCheck() ? JNI_FALSE : env->CallBooleanMethodA(callback, add, arguments.data());
        // The row's string references are freed before the next row, whatever add returned.
        for (jobject string : strings)
            env->DeleteLocalRef(string);
        // An exception from add stops at once; the remaining rows are not passed.
        if (env->ExceptionCheck())
            return ADD_REFUSED;
        // A false from add does not stop the rows; later rows are still passed and the result
        // stays ADD_REFUSED.
        if (!added)
            result = ADD_REFUSED;
    }
    return result;
}

// A row method: the callback's add of the signature gets every row.
template <typename Call>
jint RowCall(JNIEnv* env, jobject callback, const char* signature, LONG columns, int intColumn, Call call)
{
    jclass type = env->GetObjectClass(callback);
    if (!type)
        return BAD_ARGUMENT;
    // A missing method leaves the machine's NoSuchMethodError for the caller.
    const jmethodID add = env->GetMethodID(type, "add", signature);
    // The class reference is released as soon as the method id is known.
    env->DeleteLocalRef(type);
    if (!add)
        return NO_ADD_METHOD;
    // The SDK object is made only after add was found, so a bad callback costs no COM call.
    CSdkObject sdk;
    if (!sdk)
        return NO_OBJECT;
    VARIANT rows;
    if (call(sdk, rows) < 0)
        return FAILED_CALL;
    return PassRows(env, callback, add, rows, columns, intColumn);
}

// The domain methods: their rows are texts only.
jint DomainRows(JNIEnv* env, jobject callback, const char* signature, LONG columns,
                HRESULT (IVantorSrvSDK_Wrapper::*method)(VARIANT*))
{
    return NativeCall(FAILED_CALL, [&] {
        // A null callback returns BAD_ARGUMENT with the IllegalArgumentException pending.
        if (!Check(env, callback, "cb cannot be NULL"))
            return BAD_ARGUMENT;
        return RowCall(env, callback, signature, columns, NO_INT_COLUMN,
                       [&](CSdkObject& sdk, VARIANT& rows) { return ((*sdk).*method)(&rows); });
    });
}

VARIANT TextArray(JNIEnv* env, jobjectArray strings)
{
    std::vector<VARIANT> elements;
    // Null Java elements become empty texts, so the array keeps Java's length and positions.
    const jsize count = env->GetArrayLength(strings);
    for (jsize index = 0; index < count; ++index) {
        auto element = static_cast<jstring>(env->GetObjectArrayElement(strings, index));
        elements.push_back(MakeVariantBstr(element ? JavaStringText(env, element) : std::u16string()));
        env->DeleteLocalRef(element);
    }
    return MakeVariantArray(VT_BSTR, std::move(elements));
}

// A String[] of the group's client GUIDs (a one-dimensional BSTR array).
jobjectArray GroupStrings(JNIEnv* env, jclass stringClass, const VARIANT& group)
{
    // Anything but a one-dimensional array leaves first 0 and last -1, which gives an empty
    // String[].
    const bool isArray = (group.vt & VT_ARRAY) && group.parray && SafeArrayGetDim(*group.parray) == 1;
    LONG first = 0, last = -1;
    if (isArray) {
        SafeArrayGetLBound(*group.parray, 1, first);
        SafeArrayGetUBound(*group.parray, 1, last);
    }
    jstring empty = env->NewStringUTF("");
    // Every slot starts as "" so an element that fails still leaves a string. For example, bounds
    // 1..3 give length 3, and index - first maps them to 0..2.
    jobjectArray strings = env->NewObjectArray(last - first + 1, stringClass, empty);
    env->DeleteLocalRef(empty);
    // The loop does not start when the array could not be made.
    for (LONG index = first; strings && index <= last; ++index) {
        VARIANT element;
        // The one-dimensional index is passed as a single LONG.
        SafeArrayGetElement(*group.parray, &index, element);
        jstring string = ElementString(env, element);
        env->SetObjectArrayElement(strings, index - first, string);
        env->DeleteLocalRef(string);
    }
    return strings;
}

// Puts each row's group number and its String[] into the map.
void FillGroups(JNIEnv* env, jobject map, jmethodID put, const VARIANT& rows)
{
    // Integer, its constructor and String are looked up once for all rows.
    jclass integerClass = env->FindClass("java/lang/Integer");
    jmethodID newInteger = integerClass ? env->GetMethodID(integerClass, "<init>", "(I)V") : nullptr;
    jclass stringClass = env->FindClass("java/lang/String");
    LONG first = 0, last = -1;
    // Rows are walked only when every look-up succeeded and the value is two-dimensional;
    // otherwise the loop runs no row.
    if (newInteger && stringClass && (rows.vt & VT_ARRAY) && rows.parray && SafeArrayGetDim(*rows.parray) == 2) {
        SafeArrayGetLBound(*rows.parray, 1, first);
        SafeArrayGetUBound(*rows.parray, 1, last);
    }
    for (LONG row = first; row <= last; ++row) {
        // Column 0 holds the group number and column 1 the group's client GUID array.
        const LONG numberAt[] = {row, 0};
        const LONG groupAt[] = {row, 1};
        VARIANT number, group;
        SafeArrayGetElement(*rows.parray, numberAt, number);
        SafeArrayGetElement(*rows.parray, groupAt, group);
        // A number that is not VT_I4 becomes key 0. Rows with the same number replace one another
        // in the map, the last one staying.
        jobject key = env->NewObject(integerClass, newInteger, number.vt == VT_I4 ? number.lVal : 0);
        if (!key)
            break;
        jobjectArray strings = GroupStrings(env, stringClass, group);
        if (strings)
            env->DeleteLocalRef(env->CallObjectMethod(map, put, key, strings));
        env->DeleteLocalRef(strings);
        env->DeleteLocalRef(key);
        // The first pending exception, from put or from building the strings, ends the walk.
        if (env->ExceptionCheck())
            break;
    }
    env->DeleteLocalRef(stringClass);
    env->DeleteLocalRef(integerClass);
}

} // namespace

// Builds the JNI export name Java_com_quellmark_SrvSDK_<name>, which must match the Java method's
// name.
#define SRVSDK_METHOD(result, name) extern "C" JNIEXPORT result JNICALL Java_com_quellmark_SrvSDK_##name

SRVSDK_METHOD(jint, addClientInDeployingSession)(JNIEnv* env, jclass, jlong handle, jstring clientGuid)
{
    return NativeCall(FAILED_CALL, [&] {
        // The checks run in order and stop at the first failure, so at most one exception is
        // pending.
        if (!Check(env, handle != 0, "deployingSessionHandle cannot be NULL") ||
            !Check(env, clientGuid, "clientGUID cannot be NULL"))
            return BAD_ARGUMENT;
        // The GUID is copied out of Java before the SDK object is made.
        const std::u16string guid = JavaStringText(env, clientGuid);
        return SessionCall(FAILED_CALL, [&](CSdkObject& sdk) {
            return sdk->AddClientInDeployingSession(handle, guid);
        });
    });
}

SRVSDK_METHOD(jint, addClientInNotificationSession)(JNIEnv* env, jclass, jlong handle, jstring clientGuid)
{
    // Here a C++ exception, like a failed SDK call, gives 3.
    return NativeCall(ADD_REFUSED, [&] {
        if (!Check(env, handle != 0, "notificationSessionHandle cannot be NULL") ||
            !Check(env, clientGuid, "clientGUID cannot be NULL"))
            return BAD_ARGUMENT;
        const std::u16string guid = JavaStringText(env, clientGuid);
        // A failed method is 3 here.
        return SessionCall(ADD_REFUSED, [&](CSdkObject& sdk) {
            return sdk->AddClientInNotificationSession(handle, guid);
        });
    });
}

SRVSDK_METHOD(jint, closeDeployingSessionAndSendCommandByPlatform)(JNIEnv* env, jclass, jlong handle, jint platformId)
{
    return NativeCall(FAILED_CALL, [&] {
        // Only platform ids 0 and 1 are passed to the SDK.
        if (!Check(env, handle != 0, "deployingSessionHandle cannot be NULL") ||
            !Check(env, platformId == 0 || platformId == 1, "Unknown platofrm-id"))
            return BAD_ARGUMENT;
        return SessionCall(FAILED_CALL, [&](CSdkObject& sdk) {
            return sdk->CloseDeployingSessionAndSendCommandByPlatform(handle, platformId);
        });
    });
}

SRVSDK_METHOD(jint, closeDeployingSessionAndSendCommand)(JNIEnv* env, jclass, jlong handle)
{
    return NativeCall(FAILED_CALL, [&] {
        if (!Check(env, handle != 0, "deployingSessionHandle cannot be NULL"))
            return BAD_ARGUMENT;
        return SessionCall(FAILED_CALL, [&](CSdkObject& sdk) {
            return sdk->CloseDeployingSessionAndSendCommand(handle);
        });
    });
}

SRVSDK_METHOD(jint, closeNotificationSessionAndSendCommand)(JNIEnv* env, jclass, jlong handle)
{
    return NativeCall(FAILED_CALL, [&] {
        if (!Check(env, handle != 0, "notificationSessionHandle cannot be NULL"))
            return BAD_ARGUMENT;
        return SessionCall(FAILED_CALL,
                           [&](CSdkObject& sdk) { return sdk->CloseNotificationSessionAndSendCommand(handle); });
    });
}

SRVSDK_METHOD(jlong, createDeployingSession)(JNIEnv* env, jclass, jstring vantorId)
{
    return NativeCall<jlong>(0, [&]() -> jlong {
        // A null VantorID gives -1, while a missing object or a failed call gives 0.
        if (!Check(env, vantorId, "VantorID cannot be NULL"))
            return BAD_ARGUMENT;
        const std::u16string id = JavaStringText(env, vantorId);
        CSdkObject sdk;
        ULONGLONG handle = 0;
        if (!sdk || sdk->CreateDeployingSession(id, &handle) < 0)
            return 0;
        return static_cast<jlong>(handle);
    });
}

SRVSDK_METHOD(jlong, createNotificationSession)(JNIEnv* env, jclass, jstring vantorId, jbyteArray data,
                                                jlong bytesClientWillDownload)
{
    return NativeCall<jlong>(0, [&]() -> jlong {
        if (!Check(env, vantorId, "VantorID cannot be NULL") || !Check(env, data, "data cannot be NULL"))
            return BAD_ARGUMENT;
        const std::u16string id = JavaStringText(env, vantorId);
        // The whole Java byte array is copied into the blob.
        std::vector<BYTE> bytes(static_cast<size_t>(env->GetArrayLength(data)));
        env->GetByteArrayRegion(data, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
        VARIANT blob = MakeVariantBytes(bytes.data(), bytes.size());
        CSdkObject sdk;
        ULONGLONG handle = 0;
        // The jlong byte count is converted to ULONG, reduced modulo ULONG's range.
        if (!sdk || sdk->CreateNotificationSessionBinary(id, &blob, static_cast<ULONG>(bytesClientWillDownload),
                                                        &handle) < 0)
            return 0;
        return static_cast<jlong>(handle);
    });
}

SRVSDK_METHOD(jstring, getHTTPHeader)(JNIEnv* env, jclass, jint settingId)
{
    // No argument is checked and no exception is thrown; any failure simply returns null, unlike
    // TextCall.
    return NativeCall<jstring>(nullptr, [&]() -> jstring {
        CSdkObject sdk;
        // The SDK writes the header into this zero-filled 8192-byte buffer.
        VARIANT header = ZeroBytes(HEADER_BUFFER_BYTES);
        if (!sdk || sdk->GetHTTPHeader(settingId, &header) < 0 || !HoldsBytes(header))
            return nullptr;
        return JavaStringFromUtf16Bytes(env, VariantBytes(header));
    });
}

SRVSDK_METHOD(jint, getTRESSAClients)(JNIEnv* env, jclass, jobject callback, jstring domainGuid)
{
    return NativeCall(FAILED_CALL, [&] {
        if (!Check(env, callback, "cb cannot be NULL") || !Check(env, domainGuid, "domainGUID cannot be NULL"))
            return BAD_ARGUMENT;
        const std::u16string guid = JavaStringText(env, domainGuid);
        // Client rows have 5 columns, with the int at index 4, matching CLIENT_ADD.
        return RowCall(env, callback, CLIENT_ADD, 5, CLIENT_PLATFORM_COLUMN,
                       [&](CSdkObject& sdk, VARIANT& rows) { return sdk->GetTRESSAClients(guid, &rows); });
    });
}

SRVSDK_METHOD(jint, getTRESSADomains)(JNIEnv* env, jclass, jobject callback)
{
    // Domain rows have 2 text columns, matching DOMAIN_ADD.
    return DomainRows(env, callback, DOMAIN_ADD, 2, &IVantorSrvSDK_Wrapper::GetTRESSADomains);
}

SRVSDK_METHOD(jint, getTRESSADomainsM)(JNIEnv* env, jclass, jobject callback)
{
    // Domain tree rows have 3 text columns, matching DOMAIN_TREE_ADD.
    return DomainRows(env, callback, DOMAIN_TREE_ADD, 3, &IVantorSrvSDK_Wrapper::GetTRESSADomainsM);
}

SRVSDK_METHOD(jstring, getTRESSASetting)(JNIEnv* env, jclass, jint settingId)
{
    return NativeCall<jstring>(nullptr, [&] {
        // The setting id appears in the exception message on failure.
        return TextCall(env, "VantorSrv_GetTRESSASetting", settingId,
                        [&](CSdkObject& sdk, VARIANT& text) { return sdk->GetTRESSASetting(settingId, &text); });
    });
}

SRVSDK_METHOD(jstring, getPathInfo)(JNIEnv* env, jclass, jint type, jstring vantorId)
{
    return NativeCall<jstring>(nullptr, [&]() -> jstring {
        // A null VantorID returns null with the IllegalArgumentException pending.
        if (!Check(env, vantorId, "VantorID cannot be NULL"))
            return nullptr;
        const std::u16string id = JavaStringText(env, vantorId);
        return TextCall(env, "VantorSrv_GetPathInfo", type,
                        [&](CSdkObject& sdk, VARIANT& text) { return sdk->GetPathInfo(type, id, &text); });
    });
}

SRVSDK_METHOD(jint, hasLoginSessionExpired)(JNIEnv* env, jclass, jstring sessionId, jstring sessionKey,
                                            jboolean keepAlive)
{
    return NativeCall(SESSION_EXPIRED, [&] {
        if (!Check(env, sessionId, "sessionID cannot be NULL") || !Check(env, sessionKey, "sessionKey cannot be NULL"))
            return BAD_ARGUMENT;
        const std::u16string id = JavaStringText(env, sessionId);
        const std::u16string key = JavaStringText(env, sessionKey);
        CSdkObject sdk;
        // A missing object gives -3 here rather than NO_OBJECT.
        if (!sdk)
            return NO_OBJECT_OF_QUERY;
        VARIANT buffer = ZeroBytes(SESSION_BUFFER_BYTES);
        // Only the sign of the HRESULT decides the result.
        return sdk->HasLoginSessionExpired(id, key, keepAlive ? VARIANT_TRUE : VARIANT_FALSE, &buffer) < 0
                   ? SESSION_EXPIRED
                   : SUCCEEDED_CALL;
    });
}

SRVSDK_METHOD(jint, replaceClientQFIDForDeployingSession)(JNIEnv* env, jclass, jlong handle, jint qfid)
{
    // A C++ exception and a failed SDK call both give -1 here, with no exception thrown.
    return NativeCall(BAD_ARGUMENT, [&] {
        if (!Check(env, handle != 0, "deployingSessionHandle cannot be NULL"))
            return BAD_ARGUMENT;
        CSdkObject sdk;
        if (!sdk)
            return NO_OBJECT_OF_QUERY;
        return sdk->ReplaceClientQFIDForDeployingSession(handle, qfid) < 0 ? BAD_ARGUMENT : SUCCEEDED_CALL;
    });
}

SRVSDK_METHOD(jobject, separateClientGroupsByPlatform)(JNIEnv* env, jclass, jobjectArray clientGuids)
{
    return NativeCall<jobject>(nullptr, [&]() -> jobject {
        // No list to split: nothing to return either.
        if (!clientGuids)
            return nullptr;
        // The Java GUIDs are copied before any map or SDK object is made.
        VARIANT guids = TextArray(env, clientGuids);
        jclass mapClass = env->FindClass("java/util/HashMap");
        jmethodID newMap = mapClass ? env->GetMethodID(mapClass, "<init>", "()V") : nullptr;
        jmethodID put =
            mapClass ? env->GetMethodID(mapClass, "put", "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;")
                     : nullptr;
        // If HashMap or its constructor cannot be found, null is returned with the look-up's
        // exception pending.
        jobject map = newMap ? env->NewObject(mapClass, newMap) : nullptr;
        env->DeleteLocalRef(mapClass);
        if (!map)
            return nullptr;
        CSdkObject sdk;
        VARIANT groups;
        // On failure the map is freed and null is returned without an exception.
        if (!sdk || sdk->SeparateClientGroupsByPlatform(&guids, &groups) < 0) {
            env->DeleteLocalRef(map);
            return nullptr;
        }
        // If put was not found, the map comes back empty.
        if (put)
            FillGroups(env, map, put, groups);
        return map;
    });
}
