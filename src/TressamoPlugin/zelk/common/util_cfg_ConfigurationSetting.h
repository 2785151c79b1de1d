// Setting categories: named, typed values (VARIANTs) kept for one configurable
// object, each with a changed mark, the category with a modified mark; reached
// by name, or by field ID through the field table that a subclass publishes,
// and carried in an IPC message buffer. Names compare without case as the C
// run-time compares them (A to Z folded to lower case), which is also the
// order of enumeration and of the stream form.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

#include "platform/WinTypes.h"
#include "zelk/common/CVar.h"
#include "zelk/common/util_ipc_msg_buffer.h"

class CStreamable {
public:
    virtual ~CStreamable() = default;
    virtual void Deserialize(CIPCMsgBuffer& buffer) = 0;
    virtual void Serialize(CIPCMsgBuffer& buffer) = 0;
};

class CCfgSettingCategoryBase : public CStreamable {
public:
    using DWORD = ZorPlatform::DWORD;

    // Receives the fields of an enumeration; false asks for no more.
    class CFieldInfoCallback {
    public:
        virtual ~CFieldInfoCallback() = default;
        virtual bool OnField(DWORD fieldId, const std::u16string& name, const CVar& value, bool changed) = 0;
    };

    // Finds the name of one field ID.
    class CInternalFieldInfoCB : public CFieldInfoCallback {
    public:
        // The category is the one enumerated; the name needs nothing of it.
        CInternalFieldInfoCB(DWORD wantedId, CCfgSettingCategoryBase&) : m_wantedId(wantedId) {}
        bool OnField(DWORD fieldId, const std::u16string& name, const CVar& value, bool changed) override;
        const std::u16string& Name() const { return m_name; }

    private:
        DWORD m_wantedId;
        std::u16string m_name;
    };

    // The field ID with which the base class reports every stored value.
    static constexpr DWORD VALUE_FIELD_ID = 3;

    CCfgSettingCategoryBase() = default;
    ~CCfgSettingCategoryBase() override = 0;

    // The stream form: the modified flag and the entry count (32-bit), then
    // each entry in name order as its name (a string item) and its value (a
    // 16-bit type, then the payload of that type). Reading stores each entry
    // (not changed) and then takes the modified flag; entries not in the
    // buffer stay. A buffer that ends early throws CIPCMsgBufferException,
    // the entries read before it stored.
    void Deserialize(CIPCMsgBuffer& buffer) override;
    void Serialize(CIPCMsgBuffer& buffer) override;

    // A new, empty object of the concrete class, owned by the caller.
    virtual CCfgSettingCategoryBase* CreateInstance() = 0;
    // Deletes an object made by CreateInstance; null is ignored.
    virtual void DestroyInstance(CCfgSettingCategoryBase* object) = 0;

    // The name the field table gives the ID; "" when none.
    virtual std::u16string GetFieldName(DWORD fieldId);
    // Throw CCfgException "is not exist" when the ID has no value or no name.
    virtual CVar GetFieldValue(DWORD fieldId);
    virtual void SetFieldValue(DWORD fieldId, const CVar& value);
    // The field table; in this class the stored values.
    virtual void EnumFields(CFieldInfoCallback& callback);
    // Every stored value in name order, each with VALUE_FIELD_ID.
    virtual void EnumValues(CFieldInfoCallback& callback);

    // Store a value of the type by ID, not changed; false when the ID has no
    // name (or the value is none of the type).
    virtual bool SetValue(DWORD fieldId, const std::u16string& text);
    virtual bool SetValue(DWORD fieldId, const std::tm& date);
    virtual bool SetValue(DWORD fieldId, const ZorPlatform::BYTE* bytes, std::int32_t count);
    virtual bool SetValue(DWORD fieldId, const char16_t* text);
    // ANSI text, stored as UTF-16.
    virtual bool SetValue(DWORD fieldId, const char* text);
    virtual bool SetValue(DWORD fieldId, bool flag);
    virtual bool SetValue(DWORD fieldId, std::int32_t value);
    virtual bool SetValue(DWORD fieldId, std::int16_t value);
    virtual bool SetValue(DWORD fieldId, const CVar& value, bool changed);
    // Replaces value and changed mark of the entry (made when absent) and
    // sets the modified mark; always true.
    virtual bool SetValue(const std::u16string& name, const CVar& value, bool changed);
    virtual bool SetString(DWORD fieldId, const std::u16string& text);

    virtual bool GetValue(DWORD fieldId, std::u16string& text);
    // Any value that converts to a date; false for a null pointer.
    virtual bool GetValue(DWORD fieldId, std::tm* date);
    // The caller's buffer: with a null buffer count receives the size needed
    // (bytes, or characters with the NUL); a count below it gives false and
    // leaves count and buffer; else count is set and the units copied.
    // Bytes of a byte array (none for any other type):
    virtual bool GetValue(DWORD fieldId, ZorPlatform::BYTE* buffer, std::int32_t* count);
    // The value's text (converted when it is not text):
    virtual bool GetValue(DWORD fieldId, char16_t* buffer, std::int32_t* count);
    virtual bool GetValue(DWORD fieldId, char* buffer, std::int32_t* count);
    // Converted with VariantChangeType, which throws _com_error when it cannot;
    // false for a null pointer.
    virtual bool GetValue(DWORD fieldId, bool* value);
    virtual bool GetValue(DWORD fieldId, ZorPlatform::LONG* value);
    virtual bool GetValue(DWORD fieldId, std::int16_t* value);
    virtual bool GetValue(DWORD fieldId, CVar* value);
    // A copy of the stored value; false when no entry has the name.
    virtual bool GetValue(const std::u16string& name, CVar* value);
    virtual bool GetVariant(DWORD fieldId, CVar* value);
    virtual bool GetString(DWORD fieldId, std::u16string& text);
    // The modified mark is left as it is.
    virtual void RemoveValue(const std::u16string& name);

    bool IsModified() const { return m_modified; }

private:
    struct CEntry {
        CVar value;
        bool changed = false;
    };
    struct CNameOrder {
        bool operator()(const std::u16string& a, const std::u16string& b) const;
    };
    // The value's text by the size protocol.
    template <typename Unit>
    bool GetText(DWORD fieldId, Unit* buffer, std::int32_t* count);
    // The value converted to type; false when there is none or no pointer.
    bool GetConverted(DWORD fieldId, const void* out, ZorPlatform::VARTYPE type, ZorPlatform::_variant_t& converted);

    bool m_modified = false;
    std::map<std::u16string, CEntry, CNameOrder> m_values;
};
