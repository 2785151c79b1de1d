/*
 * Builds a GNU .mo catalogue in memory from a map of texts and installs it as wx's current
 * translations. The loader serves the catalogue only for domain "hva-test" and language "de".
 * Because the map keeps its keys ordered, entries come out sorted, with the header entry's empty
 * key first. The constructor hands the loader and the wxTranslations object to wx. The destructor
 * sets the translations to null, which deletes the installed object.
 */
#include "support/TestTranslations.h"

#include <cstdint>

#include <wx/arrstr.h>
#include <wx/translation.h>

namespace HvaTest {

namespace {

const char* const TEST_DOMAIN = "hva-test";
const char* const TEST_LANGUAGE = "de";

class CMemoryLoader : public wxTranslationsLoader {
public:
    explicit CMemoryLoader(std::string catalog) : m_catalog(std::move(catalog)) {}

    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& language) override
    {
        if (domain != TEST_DOMAIN || language != TEST_LANGUAGE)
            return nullptr;
        // The buffer points into m_catalog without copying it, and m_catalog lives as long as the
        // loader does.
        return wxMsgCatalog::CreateFromData(wxScopedCharBuffer::CreateNonOwned(m_catalog.data(), m_catalog.size()),
                                            domain);
    }

    // The domain is reported in German only, matching the single language LoadCatalog answers for.
    wxArrayString GetAvailableTranslations(const wxString& domain) const override
    {
        wxArrayString languages;
        if (domain == TEST_DOMAIN)
            languages.Add(TEST_LANGUAGE);
        return languages;
    }

private:
    std::string m_catalog;
};

// Each word is written low byte first, so 28 becomes the bytes 1c 00 00 00.
void PutWord(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

std::string CTestTranslations::BuildCatalog(const Messages& messages)
{
    Messages all(messages);
    // The empty original carries the catalogue header, and it replaces any entry with an empty key
    // that the caller passed.
    all[""] = "Content-Type: text/plain; charset=UTF-8\n";
    const std::uint32_t count = static_cast<std::uint32_t>(all.size());
    const std::uint32_t headerSize = 28;
    // Both tables hold 8 bytes per entry (a length and an offset). With one message, count is 2,
    // so the originals table starts at 28, the translations table at 44 and the strings at 60.
    const std::uint32_t originals = headerSize;
    const std::uint32_t translations = originals + 8 * count;
    std::uint32_t stringsAt = translations + 8 * count;

    std::string tables[2];
    std::string strings;
    // Each entry appends its original and then its translation to the strings, so they interleave.
    // In the one-message example, the empty original sits at 60 and the header text at 61.
    for (const auto& [original, translation] : all) {
        for (int side = 0; side < 2; ++side) {
            const std::string& text = side == 0 ? original : translation;
            PutWord(tables[side], static_cast<std::uint32_t>(text.size()));
            // Offsets are absolute within the file, so the string area's start is added to the
            // position inside it.
            PutWord(tables[side], stringsAt + static_cast<std::uint32_t>(strings.size()));
            strings += text;
            strings.push_back('\0');
        }
    }
    std::string out;
    PutWord(out, 0x950412de);  // magic, little-endian
    PutWord(out, 0);           // revision
    PutWord(out, count);
    PutWord(out, originals);
    PutWord(out, translations);
    PutWord(out, 0);  // no hash table
    PutWord(out, stringsAt);
    // The layout is the seven-word header, then the originals table, the translations table and
    // the strings, which is exactly where the header's offsets point.
    return out + tables[0] + tables[1] + strings;
}

CTestTranslations::CTestTranslations(const Messages& messages)
{
    auto* translations = new wxTranslations();
    translations->SetLoader(new CMemoryLoader(BuildCatalog(messages)));
    translations->SetLanguage(TEST_LANGUAGE);
    translations->AddCatalog(TEST_DOMAIN);
    wxTranslations::Set(translations);
}

CTestTranslations::~CTestTranslations()
{
    wxTranslations::Set(nullptr);
}

} // namespace HvaTest
