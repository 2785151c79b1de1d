// Gatherers run as a query runs them, and their entries as plain text.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <wx/string.h>

#include "host/HostMetaDataQueries.h"
#include "rpc/status/HostMetaData.h"

namespace HvaTest {

// The arguments as a query's, with the count of them.
inline bool Gather(ZorAgent::HostMetaDataGatherer gatherer, const std::vector<wxString>& arguments,
                   ZorRpc::CHostMetaDataQueryResult& result)
{
    wxString padded[ZorRpc::CHostMetaDataQuery::ARGUMENTS];
    for (size_t i = 0; i < arguments.size(); ++i)
        padded[i] = arguments[i];
    return gatherer(result, static_cast<int>(arguments.size()), padded);
}

// The entry of that identifier (the first one), or null.
inline const ZorRpc::CHostMetaData* Entry(const ZorRpc::CHostMetaDataQueryResult& result, const wxString& identifier)
{
    for (const ZorRpc::CHostMetaData* entry : result.m_HostMetaDatas) {
        if (entry->GetIdentifier() == identifier)
            return entry;
    }
    return nullptr;
}

// "name=value" of each attribute, in the list's order (by name, then value).
inline std::vector<std::string> Attributes(const ZorRpc::CHostMetaData* entry)
{
    std::vector<std::string> texts;
    if (entry) {
        for (const ZorRpc::CHostMetaDataAttribute* attribute : entry->m_Attributes)
            texts.push_back(std::string((attribute->GetName() + wxS("=") + attribute->GetValue()).utf8_str()));
    }
    return texts;
}

// The attributes of an entry by name; a repeated name keeps its last value.
inline std::map<std::string, std::string> AttributeMap(const ZorRpc::CHostMetaData* entry)
{
    std::map<std::string, std::string> values;
    for (const std::string& text : Attributes(entry)) {
        const size_t equals = text.find('=');
        values[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return values;
}

inline std::vector<std::string> Identifiers(const ZorRpc::CHostMetaDataQueryResult& result)
{
    std::vector<std::string> identifiers;
    for (const ZorRpc::CHostMetaData* entry : result.m_HostMetaDatas)
        identifiers.push_back(std::string(entry->GetIdentifier().utf8_str()));
    return identifiers;
}

} // namespace HvaTest
