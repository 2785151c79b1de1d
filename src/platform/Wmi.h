// WMI, the management instrumentation of Windows, as a stand-in of ours that
// answers WQL queries (platform/Wql.h) from the classes registered in its
// namespaces. The namespaces "root\cimv2", "root\SecurityCenter" and
// "root\rsop" exist; root\cimv2 holds the Win32 classes that Linux has the
// data for (WmiClasses.cpp). Values are VARIANTs of the types that WMI gives
// each CIM type: 64-bit integers as decimal strings, unsigned 16- and 32-bit
// integers as VT_I4, date-times as CIM date-time strings.
//
// A query runs on a thread of its own, as a provider does, while the caller
// fetches its objects one at a time, each with a time-out.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Variant.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {

using CIMTYPE = LONG;

constexpr CIMTYPE CIM_EMPTY = 0;
constexpr CIMTYPE CIM_SINT16 = 2;
constexpr CIMTYPE CIM_SINT32 = 3;
constexpr CIMTYPE CIM_REAL32 = 4;
constexpr CIMTYPE CIM_REAL64 = 5;
constexpr CIMTYPE CIM_STRING = 8;
constexpr CIMTYPE CIM_BOOLEAN = 11;
constexpr CIMTYPE CIM_OBJECT = 13;
constexpr CIMTYPE CIM_SINT8 = 16;
constexpr CIMTYPE CIM_UINT8 = 17;
constexpr CIMTYPE CIM_UINT16 = 18;
constexpr CIMTYPE CIM_UINT32 = 19;
constexpr CIMTYPE CIM_SINT64 = 20;
constexpr CIMTYPE CIM_UINT64 = 21;
constexpr CIMTYPE CIM_DATETIME = 101;
constexpr CIMTYPE CIM_REFERENCE = 102;
constexpr CIMTYPE CIM_CHAR16 = 103;
constexpr CIMTYPE CIM_FLAG_ARRAY = 0x2000;

constexpr HRESULT WBEM_S_NO_ERROR = 0;
constexpr HRESULT WBEM_S_FALSE = 1;
constexpr HRESULT WBEM_S_TIMEDOUT = 0x40004;
constexpr HRESULT WBEM_E_FAILED = static_cast<HRESULT>(0x80041001u);
constexpr HRESULT WBEM_E_NOT_FOUND = static_cast<HRESULT>(0x80041002u);
constexpr HRESULT WBEM_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80041008u);
constexpr HRESULT WBEM_E_INVALID_NAMESPACE = static_cast<HRESULT>(0x8004100Eu);
constexpr HRESULT WBEM_E_INVALID_CLASS = static_cast<HRESULT>(0x80041010u);
constexpr HRESULT WBEM_E_INVALID_QUERY = static_cast<HRESULT>(0x80041017u);
constexpr HRESULT WBEM_E_INVALID_QUERY_TYPE = static_cast<HRESULT>(0x80041018u);
constexpr HRESULT WBEM_E_INVALID_METHOD = static_cast<HRESULT>(0x8004102Eu);

constexpr LONG WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
constexpr LONG WBEM_FLAG_FORWARD_ONLY = 0x20;
constexpr LONG WBEM_INFINITE = -1;

struct CWmiProperty {
    std::u16string name;
    CIMTYPE type = CIM_EMPTY;
    VARIANT value;
};

// A class definition or an instance: its class with the classes it derives
// from, its properties, and for an instance its path.
class CWmiObject : public IUnknown {
public:
    CWmiObject(std::u16string className, std::vector<std::u16string> superclasses);

    const std::u16string& ClassName() const { return m_className; }
    // The class is, or derives from, the named one (compared without case).
    bool InheritsFrom(const std::u16string& className) const;

    // A property by name (without regard to case), the system properties
    // "__CLASS", "__PATH", "__RELPATH", "__SERVER" and "__NAMESPACE" among
    // them (null while the object has no path); WBEM_E_NOT_FOUND for any other.
    HRESULT Get(const std::u16string& name, VARIANT& value, CIMTYPE* type = nullptr) const;
    // Sets a property, adding it when the object has none of that name.
    HRESULT Put(const std::u16string& name, const VARIANT& value, CIMTYPE type);
    // The properties other than the system ones, in the class's order.
    const std::vector<CWmiProperty>& Properties() const { return m_properties; }
    // A copy for a new instance of the class (SpawnInstance).
    std::shared_ptr<CWmiObject> SpawnInstance() const;
    // The object in MOF: "instance of <class>" and its non-null properties.
    HRESULT GetObjectText(std::u16string& text) const;

    // The path of an instance: "\\<server>\<namespace>:<relative path>".
    void SetPath(const std::u16string& server, const std::u16string& nameSpace, const std::u16string& relativePath);

private:
    std::u16string m_className;
    std::vector<std::u16string> m_superclasses;
    std::vector<CWmiProperty> m_properties;
    std::u16string m_server;
    std::u16string m_namespace;
    std::u16string m_relativePath;
};

// What a provider hands its instances to.
class CWmiInstanceSink {
public:
    virtual ~CWmiInstanceSink() = default;
    // One instance, its values in the order of the class's properties (null
    // where it has none). False once the caller no longer wants any: stop.
    virtual bool Indicate(std::vector<VARIANT> values) = 0;
    // Waits at most the time; true as soon as the caller no longer wants any.
    virtual bool WaitUntilCancelled(std::chrono::milliseconds time) = 0;
};

// A method of a class: its input parameters, and the call, which fills the
// output object and answers its result.
struct CWmiMethod {
    std::u16string name;
    std::vector<std::pair<std::u16string, CIMTYPE>> inParameters;
    std::function<HRESULT(const CWmiObject& in, CWmiObject& out)> call;
};

struct CWmiClassDefinition {
    std::u16string name;
    // The classes it derives from, the nearest first.
    std::vector<std::u16string> superclasses;
    std::vector<std::pair<std::u16string, CIMTYPE>> properties;
    // The property whose value names an instance in its path.
    std::u16string key;
    // Hands the instances to the sink; may be empty for a class without any.
    std::function<void(CWmiInstanceSink& sink)> enumerate;
    std::vector<CWmiMethod> methods;
};

// Adds a class to a namespace (creating the namespace), replacing a class of
// the same name; for this process.
void RegisterWmiClass(const std::u16string& nameSpace, CWmiClassDefinition definition);
// Removes it; a namespace created by registration goes with its last class.
void UnregisterWmiClass(const std::u16string& nameSpace, const std::u16string& className);

// The objects of one query, fetched in order.
class CWmiEnumerator {
public:
    virtual ~CWmiEnumerator() = default;
    // The next object: WBEM_S_NO_ERROR with it, WBEM_S_TIMEDOUT when none came
    // within the time (milliseconds, or WBEM_INFINITE), WBEM_S_FALSE after the last.
    virtual HRESULT Next(LONG timeoutMs, std::shared_ptr<CWmiObject>& object) = 0;
};

// A connection to one namespace (IWbemServices).
class CWmiServices {
public:
    // ConnectServer: the namespace, alone or after "\\.\" or "\\<this
    // computer>\", compared without regard to case; WBEM_E_INVALID_NAMESPACE
    // for one the stand-in does not have.
    static HRESULT Connect(const std::u16string& nameSpace, std::unique_ptr<CWmiServices>& services);

    // The query in the language "WQL" (WBEM_E_INVALID_QUERY_TYPE for another);
    // WBEM_E_INVALID_QUERY for text outside the subset or a property the
    // class does not have, WBEM_E_INVALID_CLASS for a class the namespace
    // does not have.
    HRESULT ExecQuery(const std::u16string& language, const std::u16string& query, LONG flags,
                      std::unique_ptr<CWmiEnumerator>& enumerator) const;
    // The definition of a class, with its properties (null values);
    // WBEM_E_NOT_FOUND for one the namespace does not have.
    HRESULT GetObject(const std::u16string& className, std::shared_ptr<CWmiObject>& classObject) const;
    // The input parameters of a method, as an object to spawn instances from.
    HRESULT GetMethod(const std::u16string& className, const std::u16string& methodName,
                      std::shared_ptr<CWmiObject>& inSignature) const;
    HRESULT ExecMethod(const std::u16string& className, const std::u16string& methodName,
                       const CWmiObject& inParameters, std::shared_ptr<CWmiObject>& outParameters) const;

    const std::u16string& NameSpace() const { return m_nameSpace; }

private:
    explicit CWmiServices(std::u16string nameSpace) : m_nameSpace(std::move(nameSpace)) {}

    std::u16string m_nameSpace;
};

// A CIM date-time text of the time, at the local offset:
// "yyyymmddHHMMSS.uuuuuu+ooo" (the offset in minutes east of UTC).
std::u16string CimDateTime(std::int64_t seconds, long microseconds);

} // namespace ZorPlatform
