/*
 * Builds host metadata records and the queries, capabilities and results around them, and computes
 * a query result's SHA-1 digest. Records and capabilities keep their name/value attributes in a
 * member list registered as a child, and AppendAttribute creates new attribute objects in that
 * list. ComputeHash walks the result's records in their current order. It feeds in each record's
 * type and identifier and each attribute's name and value, then stores the hex digest and the
 * algorithm's name.
 */
#include "rpc/status/HostMetaData.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/objects.h>

#include "platform/Utf16.h"
#include "rpc/base/Helpers.h"

namespace ZorRpc {

namespace {

// The string's UTF-16LE bytes, but only as many as it has code units: the first
// half of its wide buffer. The manager compares digests built this way.
void FeedHalfOfWideText(EVP_MD_CTX* context, const wxString& text)
{
    const std::string bytes = ZorPlatform::Utf16LeBytes(ToUtf16(text));
    // For example, "ab" gives the four bytes 61 00 62 00; half of that size is 2, so only 61 00
    // reaches the digest.
    EVP_DigestUpdate(context, bytes.data(), bytes.size() / 2);
}

} // namespace

CHostMetaDataAttribute::CHostMetaDataAttribute()
{
    AddAttribute(L"name", &m_Name, L"");
    AddAttribute(L"value", &m_Value, L"");
}

bool CHostMetaDataAttribute::SortsBefore(const CHostMetaDataAttribute& item, const CHostMetaDataAttribute& node)
{
    // Attributes sort by name, then by value, case-sensitively; for example, (os, b) comes before
    // (os, c), and equal pairs do not sort before each other.
    int byName = item.m_Name.compare(node.m_Name);
    return byName < 0 || (byName == 0 && item.m_Value.compare(node.m_Value) < 0);
}

bool CHostMetaDataAttributes::GetAttribute(const wchar_t* name, wxString& value) const
{
    // Clearing first means a miss leaves value empty as well as returning false; when names
    // repeat, the first match wins.
    value.clear();
    for (const CHostMetaDataAttribute* attribute : *this) {
        if (attribute->GetName() == name) {
            value = attribute->GetValue();
            return true;
        }
    }
    return false;
}

CHostMetaData::CHostMetaData()
{
    AddAttribute(L"type", &m_Type, L"");
    AddAttribute(L"identifier", &m_Identifier, L"");
    // The attribute list is a member registered as a child, so it reads and writes as a nested
    // element with no separate allocation.
    AddChild(&m_Attributes);
}

void CHostMetaData::AppendAttribute(const wchar_t* name, const wxString& value)
{
    auto* attribute = new CHostMetaDataAttribute();
    attribute->SetName(name);
    attribute->SetValue(value);
    m_Attributes.AddChild(attribute);
}

wxString CHostMetaData::GetAttribute(const wchar_t* name) const
{
    wxString value;
    // The found flag is dropped, so a missing attribute and an empty value both give an empty
    // string.
    GetAttribute(name, value);
    return value;
}

bool CHostMetaData::SortsBefore(const CHostMetaData& item, const CHostMetaData& node)
{
    // Unlike attributes, records compare type and then identifier ignoring case, so "File"/"x" and
    // "file"/"x" have equal rank.
    int byType = item.m_Type.CmpNoCase(node.m_Type);
    return byType < 0 || (byType == 0 && item.m_Identifier.CmpNoCase(node.m_Identifier) < 0);
}

CHostMetaDataQuery::CHostMetaDataQuery() : CIdObject(true)
{
    // Registered names must outlive the registry.
    static const wchar_t* const s_argumentNames[ARGUMENTS] = {
        L"arg1", L"arg2",  L"arg3",  L"arg4",  L"arg5",  L"arg6",  L"arg7",  L"arg8",
        L"arg9", L"arg10", L"arg11", L"arg12", L"arg13", L"arg14", L"arg15", L"arg16"};
    AddAttribute(L"query", &m_Query, L"");
    // Index i is bound to the name "arg" followed by i + 1, so m_Args[0] is "arg1".
    for (int i = 0; i < ARGUMENTS; ++i)
        AddAttribute(s_argumentNames[i], &m_Args[i], L"");
}

CHostMetaDataQueryCapability::CHostMetaDataQueryCapability(const wchar_t* command, int version, bool canMonitor)
{
    AddAttribute(L"command", &m_Command, L"");
    AddAttribute(L"version", &m_Version, 0, false);
    AddAttribute(L"canMonitor", &m_CanMonitor, false);
    AddChild(&m_Attributes);
    // A null command keeps the registered default, and a version of 0 skips SetVersion; canMonitor
    // is set in every case.
    if (command)
        SetCommand(command);
    if (version != 0)
        SetVersion(version);
    SetCanMonitor(canMonitor);
}

void CHostMetaDataQueryCapability::AppendAttribute(const wchar_t* name, const wchar_t* value)
{
    auto* attribute = new CHostMetaDataAttribute();
    // Null name or value keeps that field at its registered default, so an attribute is always
    // appended.
    if (name)
        attribute->SetName(name);
    if (value)
        attribute->SetValue(value);
    m_Attributes.AddChild(attribute);
}

CHostMetaDataQueryResult::CHostMetaDataQueryResult() : CIdObject(true)
{
    AddAttribute(L"commandVersion", &m_CommandVersion, 0, false);
    AddAttribute(L"hash", &m_Hash, L"");
    AddAttribute(L"hashAlg", &m_HashAlg, L"");
    AddChild(&m_HostMetaDatas);
}

bool CHostMetaDataQueryResult::ComputeHash()
{
    const EVP_MD* sha1 = EVP_sha1();
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), sha1, nullptr);
    // The strings are fed back to back with no separators or lengths, and the record order
    // matters. Reordering the records changes the digest.
    for (const CHostMetaData* item : m_HostMetaDatas) {
        FeedHalfOfWideText(context.get(), item->GetType());
        FeedHalfOfWideText(context.get(), item->GetIdentifier());
        for (const CHostMetaDataAttribute* attribute : item->m_Attributes) {
            FeedHalfOfWideText(context.get(), attribute->GetName());
            FeedHalfOfWideText(context.get(), attribute->GetValue());
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // length receives the size of the digest, 20 bytes for SHA-1, and only that many bytes of the
    // buffer are converted to hex.
    EVP_DigestFinal_ex(context.get(), digest, &length);
    SetHash(toHexString(std::string(reinterpret_cast<const char*>(digest), length)));
    // hashAlg gets OpenSSL's short name for the digest, "SHA1", taken from its object table.
    SetHashAlg(OBJ_nid2sn(EVP_MD_type(sha1)));
    return true;
}

} // namespace ZorRpc
