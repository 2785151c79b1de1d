// Small data classes that exercise every attribute type, member children and
// the list kinds.
#pragma once

#include "rpc/xml/IdObjects.h"
#include "rpc/xml/XMLObject.h"

namespace HvaTest {

using namespace ZorRpc;

class CSamplePart : public XMLObject {
public:
    // The only attribute is "size", with default 0.
    CSamplePart() { AddAttribute(L"size", &m_Size, 0, false); }
    const wchar_t* GetElementName() const override { return L"Part"; }
    ZOR_XML_INT(Size, m_Size)

private:
    int m_Size = 0;
};

// Every value type, a member child, and a description/name/id base.
class CSample : public CIdNameDescObject {
public:
    CSample()
    {
        AddAttribute(L"enabled", &m_Enabled, true);
        AddAttribute(L"count", &m_Count);
        AddAttribute(L"total", &m_Total, 0, false);
        AddAttribute(L"note", &m_Note, nullptr);
        AddAttribute(L"secret", &m_Secret);
        AddAttribute(L"blob", &m_Blob);
        // m_Part is a member, so it is registered by address and lives exactly as long as the
        // sample.
        AddChild(&m_Part);
    }
    const wchar_t* GetElementName() const override { return L"Sample"; }
    ZOR_XML_COPYABLE(CSample)

    ZOR_XML_BOOL(Enabled, m_Enabled)
    ZOR_XML_INT(Count, m_Count)
    ZOR_XML_INT64(Total, m_Total)
    ZOR_XML_STRING(Note, m_Note)
    ZOR_XML_SECURE(Secret, m_Secret)
    ZOR_XML_BUFFER(Blob, m_Blob)
    CSamplePart m_Part;

private:
    bool m_Enabled = true;
    int m_Count = 0;
    std::int64_t m_Total = 0;
    wxString m_Note;
    wxSecureString m_Secret;
    wxMemoryBuffer m_Blob;
};

// Keeps the text of its element.
class CTextHolder : public XMLObject {
public:
    // The part is registered as a member child alongside the kept text.
    CTextHolder() : XMLObject(true, true) { AddChild(&m_Part); }
    const wchar_t* GetElementName() const override { return L"Text"; }
    CSamplePart m_Part;
};

class CItem : public CIdNameObject {
public:
    // "value" defaults to an empty string.
    CItem() { AddAttribute(L"value", &m_Value, L""); }
    static const wchar_t* ElementName() { return L"Item"; }
    const wchar_t* GetElementName() const override { return ElementName(); }
    ZOR_XML_STRING(Value, m_Value)

private:
    wxString m_Value;
};

// Wrapped, at most 10 items.
class CItems : public XMLTypedList<CItem> {
public:
    // Holds at most 10 items inside an "Items" wrapper element.
    CItems() { SetMaximum(10); }
    ZOR_XML_COPYABLE(CItems)
    const wchar_t* GetElementName() const override { return L"Items"; }
    const wchar_t* ChildElementName() const override { return L"Item"; }
};

// Items may stand directly under the parent.
class CLooseItems : public XMLTypedList<CItem> {
public:
    // These constructor flags let items stand directly under the parent, without a "LooseItems"
    // wrapper.
    CLooseItems() : XMLTypedList(true, true) {}
    const wchar_t* GetElementName() const override { return L"LooseItems"; }
    const wchar_t* ChildElementName() const override { return L"Item"; }
};

// Named by the static element names; lenient, at most 3 items.
class CNamedItems : public XMLNamedList<CNamedItems, CItem> {
public:
    // The element names come from the static ElementName functions of the list and of CItem.
    CNamedItems() : XMLNamedList(false, false) { SetMaximum(3); }
    static const wchar_t* ElementName() { return L"NamedItems"; }
};

class CHolder : public XMLObject {
public:
    // Both lists are registered as member children, the loose items first and the wrapped ones
    // after.
    CHolder()
    {
        AddAttribute(L"label", &m_Label, L"");
        AddChild(&m_Loose);
        AddChild(&m_Items);
    }
    const wchar_t* GetElementName() const override { return L"Holder"; }
    ZOR_XML_STRING(Label, m_Label)
    CLooseItems m_Loose;
    CItems m_Items;

private:
    wxString m_Label;
};

// Compares names ignoring case.
class CLenient : public CIdNameObject {
public:
    // The false argument selects comparison of names ignoring case.
    CLenient() : CIdNameObject(false) {}
    const wchar_t* GetElementName() const override { return L"Lenient"; }
};

// A row of the table [Rows], keyed by a 64-bit "rowKey".
class CRow : public XMLObject {
public:
    CRow()
    {
        // rowKey is the key column of the [Rows] table.
        AddAttribute(L"rowKey", &m_Key, 0, true);
        AddAttribute(L"label", &m_Label, L"");
        AddAttribute(L"flag", &m_Flag, false);
        AddAttribute(L"level", &m_Level, 0, false);
        AddAttribute(L"secret", &m_Secret);
        AddAttribute(L"blob", &m_Blob);
    }
    const wchar_t* GetElementName() const override { return L"Row"; }
    ZOR_XML_INT64(Key, m_Key)
    ZOR_XML_STRING(Label, m_Label)
    ZOR_XML_BOOL(Flag, m_Flag)
    ZOR_XML_INT(Level, m_Level)
    ZOR_XML_SECURE(Secret, m_Secret)
    ZOR_XML_BUFFER(Blob, m_Blob)

private:
    // 64 bits wide, so keys above the 32-bit range fit.
    std::int64_t m_Key = 0;
    wxString m_Label;
    bool m_Flag = false;
    int m_Level = 0;
    wxSecureString m_Secret;
    wxMemoryBuffer m_Blob;
};

class CRows : public XMLTypedList<CRow> {
public:
    // Holds at most 10 rows.
    CRows() { SetMaximum(10); }
    const wchar_t* GetElementName() const override { return L"Rows"; }
    const wchar_t* ChildElementName() const override { return L"Row"; }
};

// Without a primary key: it can only be inserted.
class CKeyless : public XMLObject {
public:
    // Its only attribute is "text"; with no key it can be inserted but never selected, updated or
    // deleted.
    CKeyless() { AddAttribute(L"text", &m_Text, L""); }
    const wchar_t* GetElementName() const override { return L"Keyless"; }

private:
    wxString m_Text;
};

} // namespace HvaTest
