/*
 * Handles what the XML base leaves unbound in an entity set's clauses and attribute list. An
 * include or exclude attribute whose lower-cased name the owning set allows as a feature is kept
 * with its value, and an Attributes child is kept when allowed or expands "standard" or "all";
 * other names are sorted into unsupported or unknown and written back marked. The allowed names
 * are asked of the owning set on first use, when it is fully built, and then cached.
 */
#include "rpc/integrity/IntegrityClauses.h"

#include "rpc/integrity/EntitySets.h"
#include "rpc/base/Helpers.h"
#include "rpc/integrity/RuleVocabulary.h"

namespace ZorRpc {

// ------------------------------------------------------------------------ CKey

CKey::CKey() : XMLObject(false, false)
{
    AddAttribute(L"pattern", &m_Pattern, L"");
}

CKey& CKey::operator=(const CKey& other)
{
    CopyFrom(other);
    m_Pattern = other.m_Pattern;
    return *this;
}

// ------------------------------------------------------------ CIncludeOrExclude

CIncludeOrExclude::CIncludeOrExclude(const CEntitySet& entitySet) : XMLObject(false, false), m_EntitySet(entitySet)
{
    AddAttribute(L"key", &m_Key, L"");
    AddAttribute(L"caseSensitive", &m_CaseSensitive, L"");
    AddChild(&m_Keys);
}

void CIncludeOrExclude::OnUnhandledAttribute(const wxString& name, const wxString& value)
{
    // A set allowing no features leaves this empty, so it is asked again for each unhandled name.
    if (m_AllowedFeatures.empty())
        AddStringsToSet(m_EntitySet.GetAllowedFeatures(), m_AllowedFeatures);
    if (m_AllowedFeatures.contains(name.Lower())) {
        // Keyed by the name as written, not lowered, so it is printed back unchanged.
        m_Features.insert(name, value);
        return;
    }
    // The value of a name that is not a feature is not kept.
    if (SortUnhandledName(name, KnownFeatureNames, m_UnsupportedFeatures, m_UnknownFeatures))
        XMLObject::OnUnhandledAttribute(name, value);
}

void CIncludeOrExclude::PrintAttributes(wxTextOutputStream& stream) const
{
    XMLObject::PrintAttributes(stream);
    // All features go into one text, which is written only when at least one feature was read.
    wxString line;
    for (const auto& feature : m_Features)
        AppendAttributeText(line, feature.first, feature.second);
    if (!line.empty())
        stream.WriteString(line);
    PrintMarkedNames(stream, m_UnsupportedFeatures, L"unsupported");
    PrintMarkedNames(stream, m_UnknownFeatures, L"unknown");
}

bool CIncludeOrExclude::HasChildElements() const
{
    // Features are attributes, so only the keys count as children.
    return m_Keys.HasChildElements();
}

void CIncludeOrExclude::SetToDefaults()
{
    XMLObject::SetToDefaults();
    m_Features.clear();
    m_UnknownFeatures.clear();
    m_UnsupportedFeatures.clear();
}

// ----------------------------------------------------------------- CAttributes

CAttributes::CAttributes(const CEntitySet& entitySet) : XMLObject(false, false), m_EntitySet(entitySet) {}

void CAttributes::OnUnhandledChildElement(const wxString& name)
{
    if (m_AllowedAttributes.empty())
        AddStringsToSet(m_EntitySet.GetAllowedAttributes(), m_AllowedAttributes);
    wxString lower = name.Lower();
    // A set that allows no attributes knows neither "standard" nor "all".
    if (!m_AllowedAttributes.empty()) {
        if (m_AllowedAttributes.contains(lower)) {
            // Stored lower case, so <MD5/> and <md5/> in a file set make one entry.
            m_Attributes.insert(lower);
            return;
        }
        if (lower == wxS("standard")) {
            // Adds to the names already picked: for a directory set, <owner/><standard/> gives the
            // common standard names plus symLinkPath.
            AddStringsToSet(m_EntitySet.GetStandardAttributes(), m_Attributes);
            return;
        }
        if (lower == wxS("all")) {
            // Replaces the set, losing nothing, since every name kept so far is allowed.
            m_Attributes = m_AllowedAttributes;
            return;
        }
    }
    if (SortUnhandledName(name, KnownAttributeNames, m_UnsupportedAttributes, m_UnknownAttributes))
        XMLObject::OnUnhandledChildElement(name);
}

void CAttributes::GetAttributesToMonitor(WxStringSet& attributes) const
{
    attributes.clear();
    // ElementWasParsed tells an empty list in the document, which records nothing, from no list at
    // all, which records the standard names.
    if (ElementWasParsed())
        attributes = m_Attributes;
    else
        AddStringsToSet(m_EntitySet.GetStandardAttributes(), attributes);
}

bool CAttributes::EnumChildObjects(ChildCallback callback, void* user) const
{
    for (const wxString& name : m_Attributes) {
        // The object borrows the name's characters and lives only for this callback.
        AttributeDummyObject attribute(name.wc_str());
        if (!callback(this, &attribute, user))
            return false;
    }
    return true;
}

bool CAttributes::HasChildElements() const
{
    return !m_Attributes.empty() || !m_UnsupportedAttributes.empty() || !m_UnknownAttributes.empty();
}

void CAttributes::PrintChildElements(wxTextOutputStream& stream, unsigned level) const
{
    PrintEmptyElements(stream, m_Attributes, level, L" />");
    PrintEmptyElements(stream, m_UnsupportedAttributes, level, L" />");
    PrintEmptyElements(stream, m_UnknownAttributes, level, L" />");
}

void CAttributes::SetToDefaults()
{
    XMLObject::SetToDefaults();
    m_Attributes.clear();
    m_UnknownAttributes.clear();
    m_UnsupportedAttributes.clear();
}

wxTextOutputStream& CAttributes::ToXML(wxTextOutputStream& stream, unsigned level) const
{
    // An empty list read from the document is still written, so reading the output again records
    // nothing rather than the standard names.
    if (m_Attributes.empty() && !ElementWasParsed())
        return stream;
    return XMLObject::ToXML(stream, level);
}

} // namespace ZorRpc
