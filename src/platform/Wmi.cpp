/*
 * Serves WQL queries and method calls from one process-wide repository of namespaces and class
 * definitions. Connect maps a local path to a registered namespace. ExecQuery checks the parsed
 * query against the class, then builds a CQueryEnumerator whose worker thread runs the class's
 * enumerate callback into a CQuerySink. The sink turns each value row into a CWmiObject with its
 * path, filters it by the WHERE tree, projects the selected properties and queues it in a shared
 * CQueryState, from which Next takes objects under the same lock. Definitions are held by shared
 * pointer, so a running query keeps its own when the class is replaced or removed.
 */
#include "platform/Wmi.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/ComputerName.h"
#include "platform/Utf16.h"
#include "platform/WmiClasses.h"
#include "platform/Wql.h"

namespace ZorPlatform {

namespace {

using Definition = std::shared_ptr<const CWmiClassDefinition>;

// CWmiObject::Get builds its system values in this same order and picks them by index, so both
// lists must change together.
const char16_t* const SYSTEM_PROPERTIES[] = {u"__CLASS", u"__PATH", u"__RELPATH", u"__SERVER", u"__NAMESPACE"};

// Namespaces, classes, properties and methods are all matched through this case-insensitive
// comparison.
bool SameName(const std::u16string& a, const std::u16string& b)
{
    return EqualsIgnoringCase(a, b);
}

bool IsSystemProperty(const std::u16string& name)
{
    return std::any_of(std::begin(SYSTEM_PROPERTIES), std::end(SYSTEM_PROPERTIES),
                       [&name](const char16_t* system) { return SameName(name, system); });
}

// Supplies the __SERVER of query results and the one host name, besides "." and localhost, that
// Connect accepts.
std::u16string ThisComputer()
{
    return Utf8ToUtf16(GetComputerName());
}

struct CNameSpace {
    std::u16string name;
    // Namespaces of the stand-in stay when their classes go.
    bool builtIn = false;
    // Held as shared pointers to const, so a definition handed out by FindClass stays alive and
    // unchanged after Register replaces it or Unregister erases it.
    std::vector<Definition> classes;
};

// The namespaces and their classes, for the process.
class CRepository {
public:
    CRepository()
    {
        // root\cimv2 is pushed first, so m_spaces[0] is where the Win32 definitions go; each is
        // moved out of the returned list into its own shared pointer.
        m_spaces.push_back(CNameSpace{u"root\\cimv2", true, {}});
        m_spaces.push_back(CNameSpace{u"root\\SecurityCenter", true, {}});
        m_spaces.push_back(CNameSpace{u"root\\rsop", true, {}});
        for (CWmiClassDefinition& definition : Win32ClassDefinitions())
            m_spaces[0].classes.push_back(std::make_shared<const CWmiClassDefinition>(std::move(definition)));
    }

    // The namespace's name as registered; false when there is none.
    bool FindNameSpace(const std::u16string& name, std::u16string& found)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto space = Find(name);
        if (space == m_spaces.end())
            return false;
        // Hands back the registered spelling, so connecting to "ROOT\CIMV2" yields a connection
        // whose namespace reads "root\cimv2".
        found = space->name;
        return true;
    }

    Definition FindClass(const std::u16string& nameSpace, const std::u16string& className)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto space = Find(nameSpace);
        if (space == m_spaces.end())
            return nullptr;
        const auto found = FindIn(*space, className);
        // The shared pointer is copied while the lock is held, so the caller can keep using it
        // after the lock is released.
        return found == space->classes.end() ? nullptr : *found;
    }

    void Register(const std::u16string& nameSpace, CWmiClassDefinition definition)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto space = Find(nameSpace);
        // An unknown namespace is created on demand and marked not built-in, so Unregister may
        // later remove it.
        if (space == m_spaces.end())
            space = m_spaces.insert(m_spaces.end(), CNameSpace{nameSpace, false, {}});
        auto shared = std::make_shared<const CWmiClassDefinition>(std::move(definition));
        // Uses shared->name because definition has been moved from; a match replaces the old class
        // at its position in the list.
        const auto existing = FindIn(*space, shared->name);
        if (existing != space->classes.end())
            *existing = std::move(shared);
        else
            space->classes.push_back(std::move(shared));
    }

    void Unregister(const std::u16string& nameSpace, const std::u16string& className)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto space = Find(nameSpace);
        if (space == m_spaces.end())
            return;
        const auto existing = FindIn(*space, className);
        if (existing != space->classes.end())
            space->classes.erase(existing);
        // Built-in namespaces stay even when empty; a registered one is erased with its last
        // class, after which Connect to it answers WBEM_E_INVALID_NAMESPACE.
        if (space->classes.empty() && !space->builtIn)
            m_spaces.erase(space);
    }

private:
    // Linear case-insensitive search; both helpers expect the caller to hold m_lock, and their
    // iterators go stale on any insert or erase.
    std::vector<CNameSpace>::iterator Find(const std::u16string& name)
    {
        return std::find_if(m_spaces.begin(), m_spaces.end(),
                            [&name](const CNameSpace& space) { return SameName(space.name, name); });
    }

    static std::vector<Definition>::iterator FindIn(CNameSpace& space, const std::u16string& className)
    {
        return std::find_if(space.classes.begin(), space.classes.end(), [&className](const Definition& definition) {
            return SameName(definition->name, className);
        });
    }

    std::mutex m_lock;
    std::vector<CNameSpace> m_spaces;
};

CRepository& Repository()
{
    // A function-local static, so C++ initializes it once on first use, even when several threads
    // reach it at the same time.
    static CRepository repository;
    return repository;
}

bool DefinesProperty(const CWmiClassDefinition& definition, const std::u16string& name)
{
    return std::any_of(definition.properties.begin(), definition.properties.end(),
                       [&name](const std::pair<std::u16string, CIMTYPE>& property) {
                           return SameName(property.first, name);
                       });
}

// Rejects a WHERE clause naming a property the class lacks, before any thread starts. A null
// condition counts as known, which accepts a query without WHERE and the absent branch of a
// one-operand node.
bool ConditionNamesKnown(const CWqlCondition* condition, const CWmiClassDefinition& definition)
{
    if (!condition)
        return true;
    if (condition->kind == CWqlCondition::Kind::Compare || condition->kind == CWqlCondition::Kind::Like)
        return DefinesProperty(definition, condition->property) || IsSystemProperty(condition->property);
    return ConditionNamesKnown(condition->first.get(), definition) &&
           ConditionNamesKnown(condition->second.get(), definition);
}

bool IsNumericType(CIMTYPE type)
{
    // Picks the numeric comparison path in Compare; CIM_BOOLEAN is not listed here and is added
    // there separately.
    switch (type) {
    case CIM_SINT8: case CIM_UINT8: case CIM_SINT16: case CIM_UINT16: case CIM_SINT32: case CIM_UINT32:
    case CIM_SINT64: case CIM_UINT64: case CIM_REAL32: case CIM_REAL64:
        return true;
    default:
        return false;
    }
}

bool IsTextType(CIMTYPE type)
{
    // Types compared as text; a type in neither set never satisfies =, <> or an ordering operator,
    // though LIKE still converts it to text.
    return type == CIM_STRING || type == CIM_DATETIME || type == CIM_REFERENCE || type == CIM_CHAR16;
}

bool ParseNumber(const std::u16string& text, long double& number)
{
    // Accepts only text that strtold consumes completely: "12" and " 12" parse, "12 " and "12abc"
    // do not. Empty text is refused first, since strtold would report 0 with end already at the
    // terminator.
    const std::string bytes = Utf16ToUtf8(text);
    if (bytes.empty())
        return false;
    char* end = nullptr;
    number = std::strtold(bytes.c_str(), &end);
    return *end == '\0';
}

bool VariantNumber(const VARIANT& value, long double& number)
{
    // 64-bit integers, stored as decimal BSTRs, reach the number path through the VT_BSTR case; a
    // boolean becomes 1 or 0.
    switch (value.vt) {
    case VT_I1: number = value.cVal; return true;
    case VT_UI1: number = value.bVal; return true;
    case VT_I2: number = value.iVal; return true;
    case VT_UI2: number = value.uiVal; return true;
    case VT_I4: number = value.lVal; return true;
    case VT_UI4: number = value.ulVal; return true;
    case VT_INT: number = value.intVal; return true;
    case VT_UINT: number = value.uintVal; return true;
    case VT_I8: number = value.llVal; return true;
    case VT_UI8: number = value.ullVal; return true;
    case VT_R4: number = value.fltVal; return true;
    case VT_R8: number = value.dblVal; return true;
    case VT_BOOL: number = value.boolVal ? 1 : 0; return true;
    case VT_BSTR: return ParseNumber(value.bstrVal, number);
    default: return false;
    }
}

bool LiteralNumber(const CWqlLiteral& literal, long double& number)
{
    // A string literal TRUE or FALSE, in any case, stands for 1 or 0, so a boolean property
    // matches = "true"; any other string must parse whole as a number.
    switch (literal.kind) {
    case CWqlLiteral::Kind::Number: number = literal.number; return true;
    case CWqlLiteral::Kind::Boolean: number = literal.flag ? 1 : 0; return true;
    case CWqlLiteral::Kind::String:
        if (SameName(literal.text, u"TRUE") || SameName(literal.text, u"FALSE")) {
            number = SameName(literal.text, u"TRUE") ? 1 : 0;
            return true;
        }
        return ParseNumber(literal.text, number);
    default: return false;
    }
}

// Texts compare unit by unit upper-cased, as WQL compares strings.
int CompareText(const std::u16string& a, const std::u16string& b)
{
    // Upper-cases both sides unit by unit: "abc" against "ABD" gives -1 at the third unit, and
    // "ab" against "abc" gives -1 by length alone.
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const char16_t x = UpperCaseUnit(a[i]), y = UpperCaseUnit(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <typename T>
int Order(T a, T b)
{
    // Three-way result built from < alone, so T needs no other comparison operator.
    return a < b ? -1 : (b < a ? 1 : 0);
}

bool Holds(CWqlCondition::Operator op, int order)
{
    using Op = CWqlCondition::Operator;
    // Maps the three-way result onto the operator: LessOrEqual holds for -1 and 0 but not for 1;
    // an unlisted operator gives false.
    switch (op) {
    case Op::Equal: return order == 0;
    case Op::NotEqual: return order != 0;
    case Op::Less: return order < 0;
    case Op::LessOrEqual: return order <= 0;
    case Op::Greater: return order > 0;
    case Op::GreaterOrEqual: return order >= 0;
    }
    return false;
}

bool IsNull(const VARIANT& value)
{
    return value.vt == VT_NULL || value.vt == VT_EMPTY;
}

bool Compare(const CWqlCondition& condition, const VARIANT& value, CIMTYPE type)
{
    const CWqlLiteral& literal = condition.literal;
    // Only = and <> have meaning against NULL: = NULL matches a null or empty value, <> NULL a
    // non-null one, and every ordering operator is false.
    if (literal.kind == CWqlLiteral::Kind::Null) {
        if (condition.op == CWqlCondition::Operator::Equal)
            return IsNull(value);
        return condition.op == CWqlCondition::Operator::NotEqual && !IsNull(value);
    }
    // Past this point a null value or an array property never matches.
    if (IsNull(value) || (type & CIM_FLAG_ARRAY))
        return false;
    // Numbers and booleans compare as long double: property 5 held as VT_I4 against literal "5"
    // gives 5 and 5, order 0, so = holds.
    if (IsNumericType(type) || type == CIM_BOOLEAN) {
        long double property = 0, wanted = 0;
        return VariantNumber(value, property) && LiteralNumber(literal, wanted) &&
               Holds(condition.op, Order(property, wanted));
    }
    // Text types compare case-insensitively through CompareText; a type in neither group, or a
    // value with no text form, fails.
    BSTR text;
    return IsTextType(type) && VariantToText(value, text) == S_OK &&
           Holds(condition.op, CompareText(text, literal.text));
}

bool Evaluate(const CWqlCondition& condition, const CWmiObject& object)
{
    switch (condition.kind) {
    case CWqlCondition::Kind::And:
        return Evaluate(*condition.first, object) && Evaluate(*condition.second, object);
    case CWqlCondition::Kind::Or:
        return Evaluate(*condition.first, object) || Evaluate(*condition.second, object);
    case CWqlCondition::Kind::Not:
        return !Evaluate(*condition.first, object);
    case CWqlCondition::Kind::Compare:
    case CWqlCondition::Kind::Like: {
        VARIANT value;
        CIMTYPE type = CIM_EMPTY;
        // A property the object cannot answer makes the leaf false, so a NOT around it becomes
        // true.
        if (object.Get(condition.property, value, &type) != WBEM_S_NO_ERROR)
            return false;
        if (condition.kind == CWqlCondition::Kind::Compare)
            return Compare(condition, value, type);
        BSTR text;
        // LIKE never matches a null value and uses the value's text form whatever its CIM type.
        return !IsNull(value) && VariantToText(value, text) == S_OK && WqlLike(text, condition.literal.text);
    }
    }
    return false;
}

// The relative path of an instance: Class.Key="value" (backslashes and
// quotes escaped), or Class.Key=value for a number.
std::u16string RelativePath(const CWmiClassDefinition& definition, const VARIANT& key, CIMTYPE type)
{
    BSTR text;
    // A key with no text form gives an empty path, which Get then treats as no path, so __PATH and
    // __RELPATH read null.
    if (VariantToText(key, text) != S_OK)
        return std::u16string();
    std::u16string path = definition.name + u"." + definition.key + u"=";
    // Numbers other than 64-bit ones go bare; 64-bit values are decimal strings and get quoted: a
    // UINT32 key 7 gives Cls.Id=7, a UINT64 key 7 gives Cls.Id="7".
    if (IsNumericType(type) && type != CIM_SINT64 && type != CIM_UINT64)
        return path + text;
    path += u'"';
    // Backslash and quote get a leading backslash: a\b becomes "a\\b".
    for (char16_t unit : text) {
        if (unit == u'\\' || unit == u'"')
            path += u'\\';
        path += unit;
    }
    return path + u'"';
}

// Shared between the sink, filling it on the worker thread, and the enumerator, draining it; each
// field is touched only under lock, and changed is notified for a new object, for the finish and
// for the cancel.
struct CQueryState {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::shared_ptr<CWmiObject>> ready;
    bool finished = false;
    bool cancelled = false;
};

// Filters and projects the provider's instances into the caller's queue.
class CQuerySink : public CWmiInstanceSink {
public:
    CQuerySink(std::shared_ptr<CQueryState> state, Definition definition, std::shared_ptr<const CWqlQuery> query,
               std::u16string nameSpace)
        : m_state(std::move(state)), m_definition(std::move(definition)), m_query(std::move(query)),
          m_nameSpace(std::move(nameSpace)), m_server(ThisComputer())
    {
    }

    bool Indicate(std::vector<VARIANT> values) override
    {
        // A row whose length differs from the class's property count is dropped but still answers
        // the cancel flag, so the provider goes on. Filtering and projection run without the lock;
        // only the push and the cancel check take it.
        if (values.size() == m_definition->properties.size()) {
            std::shared_ptr<CWmiObject> object = Instance(values);
            if (!m_query->where || Evaluate(*m_query->where, *object))
                Queue(Projected(*object, values));
        }
        std::lock_guard<std::mutex> guard(m_state->lock);
        return !m_state->cancelled;
    }

    bool WaitUntilCancelled(std::chrono::milliseconds time) override
    {
        std::unique_lock<std::mutex> guard(m_state->lock);
        // Returns the predicate's last value: true once cancelled, false when the time ran out
        // uncancelled; other notifications do not end the wait early.
        return m_state->changed.wait_for(guard, time, [this] { return m_state->cancelled; });
    }

private:
    std::shared_ptr<CWmiObject> NewObject() const
    {
        return std::make_shared<CWmiObject>(m_definition->name, m_definition->superclasses);
    }

    std::shared_ptr<CWmiObject> Instance(const std::vector<VARIANT>& values) const
    {
        auto object = NewObject();
        const VARIANT* key = nullptr;
        CIMTYPE keyType = CIM_EMPTY;
        for (size_t i = 0; i < values.size(); ++i) {
            const auto& property = m_definition->properties[i];
            object->Put(property.first, values[i], property.second);
            // The key is the property whose name matches definition->key; with no such property
            // the instance gets no path.
            if (SameName(property.first, m_definition->key)) {
                key = &values[i];
                keyType = property.second;
            }
        }
        if (key)
            object->SetPath(m_server, m_nameSpace, RelativePath(*m_definition, *key, keyType));
        return object;
    }

    std::shared_ptr<CWmiObject> Projected(const CWmiObject& full, const std::vector<VARIANT>& values) const
    {
        // SELECT * copies the full instance, path included.
        if (m_query->allProperties)
            return std::make_shared<CWmiObject>(full);
        auto object = NewObject();
        // Otherwise only selected properties are put, in the class's order rather than the select
        // list's; system names in the list add nothing here, since Get derives them from the path.
        for (size_t i = 0; i < values.size(); ++i) {
            const auto& property = m_definition->properties[i];
            const bool selected =
                std::any_of(m_query->properties.begin(), m_query->properties.end(),
                            [&property](const std::u16string& name) { return SameName(name, property.first); });
            if (selected)
                object->Put(property.first, values[i], property.second);
        }
        VARIANT path;
        // The path is taken over from the full instance's __RELPATH.
        if (full.Get(u"__RELPATH", path) == WBEM_S_NO_ERROR && path.vt == VT_BSTR)
            object->SetPath(m_server, m_nameSpace, path.bstrVal);
        return object;
    }

    void Queue(std::shared_ptr<CWmiObject> object)
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->ready.push_back(std::move(object));
        m_state->changed.notify_all();
    }

    std::shared_ptr<CQueryState> m_state;
    Definition m_definition;
    std::shared_ptr<const CWqlQuery> m_query;
    std::u16string m_nameSpace;
    std::u16string m_server;
};

class CQueryEnumerator : public CWmiEnumerator {
public:
    CQueryEnumerator(std::shared_ptr<CQueryState> state, std::shared_ptr<CQuerySink> sink, Definition definition)
        : m_state(state)
    {
        // The worker holds its own copies of state, sink and definition, so they outlive ExecQuery
        // and a concurrent Unregister. finished is set even for a class with no enumerate
        // callback, so Next then answers WBEM_S_FALSE at once.
        m_worker = std::thread([state, sink, definition] {
            if (definition->enumerate)
                definition->enumerate(*sink);
            std::lock_guard<std::mutex> guard(state->lock);
            state->finished = true;
            state->changed.notify_all();
        });
    }

    // A provider still at work is told to stop, and waited for.
    ~CQueryEnumerator() override
    {
        {
            // Setting cancelled makes the sink's next Indicate return false and wakes
            // WaitUntilCancelled; the join below then lasts until the provider returns.
            std::lock_guard<std::mutex> guard(m_state->lock);
            m_state->cancelled = true;
            m_state->changed.notify_all();
        }
        m_worker.join();
    }

    HRESULT Next(LONG timeoutMs, std::shared_ptr<CWmiObject>& object) override
    {
        std::unique_lock<std::mutex> guard(m_state->lock);
        const auto arrived = [this] { return !m_state->ready.empty() || m_state->finished; };
        // Objects queued before the finish are still handed out, since WBEM_S_FALSE comes only
        // once the queue is empty. A negative time-out other than WBEM_INFINITE is clamped to 0,
        // so -5 polls without waiting.
        if (timeoutMs == WBEM_INFINITE)
            m_state->changed.wait(guard, arrived);
        else if (!m_state->changed.wait_for(guard, std::chrono::milliseconds(std::max<LONG>(timeoutMs, 0)), arrived))
            return WBEM_S_TIMEDOUT;
        if (m_state->ready.empty())
            return WBEM_S_FALSE;
        object = std::move(m_state->ready.front());
        m_state->ready.pop_front();
        return WBEM_S_NO_ERROR;
    }

private:
    std::shared_ptr<CQueryState> m_state;
    std::thread m_worker;
};

// The namespace of a ConnectServer path without its "\\server\" prefix, when
// the server is this computer.
bool LocalNameSpace(const std::u16string& path, std::u16string& nameSpace)
{
    // A path without the leading double backslash is the namespace as it stands. "\\.\root\cimv2"
    // gives server "." and namespace "root\cimv2"; "\\otherhost\root\cimv2" is refused, as is
    // "\\host" with no namespace part.
    if (path.compare(0, 2, u"\\\\") != 0) {
        nameSpace = path;
        return true;
    }
    const size_t separator = path.find(u'\\', 2);
    if (separator == std::u16string::npos)
        return false;
    const std::u16string server = path.substr(2, separator - 2);
    nameSpace = path.substr(separator + 1);
    return server == u"." || SameName(server, u"localhost") || SameName(server, ThisComputer());
}

void AppendMofValue(std::u16string& text, const VARIANT& value);

void AppendMofScalar(std::u16string& text, const VARIANT& value)
{
    // Strings are quoted with backslash and quote escaped, booleans written TRUE or FALSE, an
    // embedded CWmiObject as its nested MOF text, and anything else through VariantToText; a value
    // with no text form appends nothing.
    if (value.vt == VT_BSTR) {
        text += u'"';
        for (char16_t unit : value.bstrVal) {
            if (unit == u'\\' || unit == u'"')
                text += u'\\';
            text += unit;
        }
        text += u'"';
        return;
    }
    if (value.vt == VT_BOOL) {
        text += value.boolVal ? u"TRUE" : u"FALSE";
        return;
    }
    std::u16string inner;
    const auto* object = dynamic_cast<const CWmiObject*>(value.punkVal.get());
    if (value.vt == VT_UNKNOWN && object && object->GetObjectText(inner) == WBEM_S_NO_ERROR) {
        text += inner;
        return;
    }
    BSTR number;
    if (VariantToText(value, number) == S_OK)
        text += number;
}

void AppendMofValue(std::u16string& text, const VARIANT& value)
{
    // Arrays become {a, b, c}, each element written as a scalar; an array VARIANT whose parray is
    // null goes the scalar way.
    if (!(value.vt & VT_ARRAY) || !value.parray) {
        AppendMofScalar(text, value);
        return;
    }
    text += u'{';
    for (size_t i = 0; i < value.parray->elements.size(); ++i) {
        if (i > 0)
            text += u", ";
        AppendMofScalar(text, value.parray->elements[i]);
    }
    text += u'}';
}

} // namespace

CWmiObject::CWmiObject(std::u16string className, std::vector<std::u16string> superclasses)
    : m_className(std::move(className)), m_superclasses(std::move(superclasses))
{
}

bool CWmiObject::InheritsFrom(const std::u16string& className) const
{
    return SameName(m_className, className) ||
           std::any_of(m_superclasses.begin(), m_superclasses.end(),
                       [&className](const std::u16string& superclass) { return SameName(superclass, className); });
}

HRESULT CWmiObject::Get(const std::u16string& name, VARIANT& value, CIMTYPE* type) const
{
    // __PATH exists only with a relative path: server HOST, namespace root\cimv2 and Cls.Id=7 give
    // \\HOST\root\cimv2:Cls.Id=7.
    const std::u16string path =
        m_relativePath.empty() ? std::u16string() : u"\\\\" + m_server + u"\\" + m_namespace + u":" + m_relativePath;
    // In the order of SYSTEM_PROPERTIES.
    const std::u16string system[] = {m_className, path, m_relativePath, m_server, m_namespace};
    // System names are tried before stored properties; Put refuses those names, so no stored
    // property can shadow them.
    for (size_t i = 0; i < std::size(SYSTEM_PROPERTIES); ++i) {
        if (!SameName(name, SYSTEM_PROPERTIES[i]))
            continue;
        // An empty system value, such as __SERVER before SetPath, reads as null.
        value = system[i].empty() ? MakeVariantNull() : MakeVariantBstr(system[i]);
        if (type)
            *type = CIM_STRING;
        return WBEM_S_NO_ERROR;
    }
    for (const CWmiProperty& property : m_properties) {
        if (SameName(property.name, name)) {
            value = property.value;
            if (type)
                *type = property.type;
            return WBEM_S_NO_ERROR;
        }
    }
    return WBEM_E_NOT_FOUND;
}

HRESULT CWmiObject::Put(const std::u16string& name, const VARIANT& value, CIMTYPE type)
{
    if (IsSystemProperty(name))
        return WBEM_E_INVALID_PARAMETER;
    // A property already present keeps its position and only changes value and type, so the order
    // stays that of the first Put.
    for (CWmiProperty& property : m_properties) {
        if (SameName(property.name, name)) {
            property.value = value;
            property.type = type;
            return WBEM_S_NO_ERROR;
        }
    }
    m_properties.push_back(CWmiProperty{name, type, value});
    return WBEM_S_NO_ERROR;
}

std::shared_ptr<CWmiObject> CWmiObject::SpawnInstance() const
{
    // The path is not copied, so a spawned instance reads null __PATH until SetPath is called on
    // it.
    auto instance = std::make_shared<CWmiObject>(m_className, m_superclasses);
    instance->m_properties = m_properties;
    return instance;
}

HRESULT CWmiObject::GetObjectText(std::u16string& text) const
{
    text = u"\ninstance of " + m_className + u"\n{\n";
    for (const CWmiProperty& property : m_properties) {
        // Null or empty properties are left out; each other one becomes a tab, its name, " = ",
        // its MOF value and ";" on its own line.
        if (IsNull(property.value))
            continue;
        text += u"\t" + property.name + u" = ";
        AppendMofValue(text, property.value);
        text += u";\n";
    }
    text += u"};\n";
    return WBEM_S_NO_ERROR;
}

void CWmiObject::SetPath(const std::u16string& server, const std::u16string& nameSpace,
                         const std::u16string& relativePath)
{
    m_server = server;
    m_namespace = nameSpace;
    m_relativePath = relativePath;
}

void RegisterWmiClass(const std::u16string& nameSpace, CWmiClassDefinition definition)
{
    Repository().Register(nameSpace, std::move(definition));
}

void UnregisterWmiClass(const std::u16string& nameSpace, const std::u16string& className)
{
    Repository().Unregister(nameSpace, className);
}

HRESULT CWmiServices::Connect(const std::u16string& path, std::unique_ptr<CWmiServices>& services)
{
    std::u16string nameSpace, registered;
    if (!LocalNameSpace(path, nameSpace) || !Repository().FindNameSpace(nameSpace, registered))
        return WBEM_E_INVALID_NAMESPACE;
    // Only the namespace's existence is checked here; if it is later removed, this connection
    // stays and its class lookups fail with the class-not-found codes.
    services.reset(new CWmiServices(registered));
    return WBEM_S_NO_ERROR;
}

HRESULT CWmiServices::ExecQuery(const std::u16string& language, const std::u16string& text, LONG /*flags*/,
                                std::unique_ptr<CWmiEnumerator>& enumerator) const
{
    // flags is not read: the query runs on the enumerator's thread whatever is asked.
    if (!SameName(language, u"WQL"))
        return WBEM_E_INVALID_QUERY_TYPE;
    auto query = std::make_shared<CWqlQuery>();
    const std::string bytes = Utf16ToUtf8(text);
    // The parser takes UTF-8 bytes with an explicit length.
    if (!ParseWqlQuery(bytes.data(), bytes.size(), *query))
        return WBEM_E_INVALID_QUERY;
    Definition definition = Repository().FindClass(m_nameSpace, query->className);
    if (!definition)
        return WBEM_E_INVALID_CLASS;
    // Every selected name must be a class property or a system property, checked before any thread
    // starts.
    for (const std::u16string& name : query->properties) {
        if (!DefinesProperty(*definition, name) && !IsSystemProperty(name))
            return WBEM_E_INVALID_QUERY;
    }
    if (!ConditionNamesKnown(query->where.get(), *definition))
        return WBEM_E_INVALID_QUERY;
    // The provider starts in the enumerator's constructor, so enumeration is already under way
    // when ExecQuery returns.
    auto state = std::make_shared<CQueryState>();
    auto sink = std::make_shared<CQuerySink>(state, definition, std::move(query), m_nameSpace);
    enumerator.reset(new CQueryEnumerator(state, std::move(sink), std::move(definition)));
    return WBEM_S_NO_ERROR;
}

HRESULT CWmiServices::GetObject(const std::u16string& className, std::shared_ptr<CWmiObject>& classObject) const
{
    Definition definition = Repository().FindClass(m_nameSpace, className);
    if (!definition)
        return WBEM_E_NOT_FOUND;
    // A class object has each declared property as null with its type, and no path.
    classObject = std::make_shared<CWmiObject>(definition->name, definition->superclasses);
    for (const auto& property : definition->properties)
        classObject->Put(property.first, MakeVariantNull(), property.second);
    return WBEM_S_NO_ERROR;
}

HRESULT CWmiServices::GetMethod(const std::u16string& className, const std::u16string& methodName,
                                std::shared_ptr<CWmiObject>& inSignature) const
{
    Definition definition = Repository().FindClass(m_nameSpace, className);
    if (!definition)
        return WBEM_E_NOT_FOUND;
    for (const CWmiMethod& method : definition->methods) {
        if (!SameName(method.name, methodName))
            continue;
        // The signature is a pathless __PARAMETERS object with each input parameter null and
        // typed.
        inSignature = std::make_shared<CWmiObject>(u"__PARAMETERS", std::vector<std::u16string>());
        for (const auto& parameter : method.inParameters)
            inSignature->Put(parameter.first, MakeVariantNull(), parameter.second);
        return WBEM_S_NO_ERROR;
    }
    return WBEM_E_NOT_FOUND;
}

HRESULT CWmiServices::ExecMethod(const std::u16string& className, const std::u16string& methodName,
                                 const CWmiObject& inParameters, std::shared_ptr<CWmiObject>& outParameters) const
{
    Definition definition = Repository().FindClass(m_nameSpace, className);
    // Unlike GetMethod, an unknown class answers WBEM_E_INVALID_CLASS and an unknown method
    // WBEM_E_INVALID_METHOD.
    if (!definition)
        return WBEM_E_INVALID_CLASS;
    for (const CWmiMethod& method : definition->methods) {
        if (!SameName(method.name, methodName))
            continue;
        auto out = std::make_shared<CWmiObject>(u"__PARAMETERS", std::vector<std::u16string>());
        const HRESULT result = method.call(inParameters, *out);
        // outParameters is set only for a success code (non-negative), WBEM_S_FALSE included; on
        // failure it keeps whatever it held.
        if (result >= 0)
            outParameters = std::move(out);
        return result;
    }
    return WBEM_E_INVALID_METHOD;
}

std::u16string CimDateTime(std::int64_t seconds, long microseconds)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    // localtime_r and tm_gmtoff follow the process's time zone, and the offset is whole minutes:
    // tm_gmtoff 19800 gives "+330", -18000 gives "-300".
    localtime_r(&time, &local);
    const long offset = local.tm_gmtoff / 60;
    char text[96];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d.%06ld%c%03ld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, microseconds, offset < 0 ? '-' : '+',
                  offset < 0 ? -offset : offset);
    return Utf8ToUtf16(text);
}

} // namespace ZorPlatform
