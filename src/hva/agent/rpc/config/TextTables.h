// Display texts of codes (filter actions, event reasons, probes, and in
// hva_config's pages states and change types), passed through the program's
// current translations. Header-only: nothing of it is exported.
#pragma once

#include <cstddef>

#include <wx/intl.h>
#include <wx/string.h>

namespace ZorRpc {

struct CCodeText {
    int code;
    const wchar_t* text;
};

// The text of the code in the table, or null.
template <size_t N>
const wchar_t* FindCodeText(const CCodeText (&table)[N], int code)
{
    for (const CCodeText& entry : table) {
        if (entry.code == code)
            return entry.text;
    }
    return nullptr;
}

// The text in the current locale's language when it has a translation, else as given.
inline wxString Translate(const wchar_t* text)
{
    return wxGetTranslation(text);
}

} // namespace ZorRpc
