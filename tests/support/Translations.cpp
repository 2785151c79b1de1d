/*
 * Builds a GNU .mo catalogue in memory from a list of text pairs and installs it as wx's current
 * translations while the object lives. BuildCatalog adds the header entry, sorts the pairs and
 * lays out the header, both tables and the strings. The loader returns that catalogue for whatever
 * domain and language are asked for, and lists only "de" as available. The constructor gives the
 * loader and the wxTranslations object to wx, and the destructor clears them again.
 */
#include "support/Translations.h"

#include <algorithm>
#include <cstdint>

#include <wx/arrstr.h>
#include <wx/translation.h>

namespace HvaTest {

namespace {

const char* const DOMAIN_NAME = "hva-test";

void PutWord(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A GNU message catalogue (.mo), little-endian, without a hash table.
std::string BuildCatalog(std::vector<std::pair<std::string, std::string>> texts)
{
    // The empty original carries the charset header, and after sorting it comes first.
    texts.emplace_back("", "Content-Type: text/plain; charset=UTF-8\n");
    // Pairs sort by original text and then by translation, so the tables are in the order of the
    // originals.
    std::sort(texts.begin(), texts.end());
    const std::uint32_t count = static_cast<std::uint32_t>(texts.size());
    const std::uint32_t originals = 28;
    const std::uint32_t translations = originals + 8 * count;
    // offset is the running file position of the next string. With one pair, count is 2, so the
    // tables sit at 28 and 44 and the strings begin at 60.
    std::uint32_t offset = translations + 8 * count;

    std::string header;
    PutWord(header, 0x950412de);
    PutWord(header, 0);
    PutWord(header, count);
    PutWord(header, originals);
    PutWord(header, translations);
    PutWord(header, 0);
    PutWord(header, offset);

    std::string originalTable;
    std::string translationTable;
    std::string strings;
    auto add = [&](std::string& table, const std::string& text) {
        PutWord(table, static_cast<std::uint32_t>(text.size()));
        PutWord(table, offset);
        strings += text;
        strings += '\0';
        // Each string moves the position on by its length plus the NUL, so the empty header
        // original at 60 puts the next string at 61.
        offset += static_cast<std::uint32_t>(text.size() + 1);
    };
    // All originals are stored before all translations in the string area.
    for (const auto& text : texts)
        add(originalTable, text.first);
    for (const auto& text : texts)
        add(translationTable, text.second);
    return header + originalTable + translationTable + strings;
}

class CMemoryLoader : public wxTranslationsLoader {
public:
    explicit CMemoryLoader(std::string catalog) : m_catalog(std::move(catalog)) {}

    // The language is ignored, so the catalogue is served for any language and domain asked for.
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString&) override
    {
        return wxMsgCatalog::CreateFromData(wxScopedCharBuffer::CreateNonOwned(m_catalog.data(), m_catalog.size()),
                                            domain);
    }
    wxArrayString GetAvailableTranslations(const wxString&) const override
    {
        wxArrayString languages;
        languages.Add("de");
        return languages;
    }

private:
    std::string m_catalog;
};

} // namespace

// The catalogue is built once here, and the loader keeps its own copy of it.
CTranslationCatalog::CTranslationCatalog(const std::vector<std::pair<std::string, std::string>>& texts)
{
    auto* translations = new wxTranslations();
    translations->SetLoader(new CMemoryLoader(BuildCatalog(texts)));
    translations->SetLanguage("de");
    translations->AddCatalog(DOMAIN_NAME);
    wxTranslations::Set(translations);
}

CTranslationCatalog::~CTranslationCatalog()
{
    wxTranslations::Set(nullptr);
}

} // namespace HvaTest
