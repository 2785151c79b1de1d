#include "rpc/net/BodyDump.h"

#include <algorithm>
#include <cctype>

namespace ZorRpc {

namespace {

const char* const SECRET_ATTRIBUTES[] = {"passphrase", "credential"};
const char SIGNED_CONFIGURATION[] = "SignedSecurityConfiguration";
const char PEM_BEGIN[] = "-----BEGIN ";
const char PEM_END[] = "-----END ";
const char PEM_DASHES[] = "-----";
// The one kind of PEM block that holds nothing secret.
const char PEM_CERTIFICATE[] = "CERTIFICATE";

std::string Masked(size_t length)
{
    return "(" + std::to_string(length) + " bytes masked)";
}

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool SameLetter(char a, char b)
{
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

bool MatchesNoCase(const std::string& text, size_t at, const std::string& word)
{
    return text.size() - std::min(at, text.size()) >= word.size() &&
           std::equal(word.begin(), word.end(), text.begin() + static_cast<std::ptrdiff_t>(at), SameLetter);
}

size_t FindNoCase(const std::string& text, const std::string& word, size_t from)
{
    auto found = std::search(text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size())), text.end(),
                             word.begin(), word.end(), SameLetter);
    return found == text.end() ? std::string::npos : static_cast<size_t>(found - text.begin());
}

size_t SkipXmlSpace(const std::string& text, size_t at)
{
    while (at < text.size() && IsXmlSpace(text[at]))
        ++at;
    return at;
}

// Replaces the values found by nextValue (which answers the start and end of
// the next secret value at or after a position, or false) by their lengths.
template <typename NextValue>
std::string MaskValues(const std::string& text, NextValue nextValue)
{
    std::string masked;
    size_t copied = 0;
    size_t start = 0;
    size_t end = 0;
    while (nextValue(text, copied, start, end)) {
        masked.append(text, copied, start - copied);
        masked += Masked(end - start);
        copied = end;
    }
    masked.append(text, copied, std::string::npos);
    return masked;
}

// name = "value" or name = 'value', the name after white space; the value
// runs to its quote or to the end of the text.
bool NextSecretAttribute(const std::string& text, size_t from, size_t& start, size_t& end)
{
    for (size_t at = std::max<size_t>(from, 1); at < text.size(); ++at) {
        if (!IsXmlSpace(text[at - 1]))
            continue;
        for (const char* name : SECRET_ATTRIBUTES) {
            if (!MatchesNoCase(text, at, name))
                continue;
            size_t equals = SkipXmlSpace(text, at + std::char_traits<char>::length(name));
            if (equals >= text.size() || text[equals] != '=')
                continue;
            size_t quote = SkipXmlSpace(text, equals + 1);
            if (quote >= text.size() || (text[quote] != '"' && text[quote] != '\''))
                continue;
            start = quote + 1;
            end = std::min(text.find(text[quote], start), text.size());
            return true;
        }
    }
    return false;
}

// The end of the start tag that begins at 'at' (the position of its '>'),
// passing over quoted attribute values; npos when it never ends.
size_t StartTagEnd(const std::string& text, size_t at)
{
    char quote = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return at;
        }
    }
    return std::string::npos;
}

// Everything between <SignedSecurityConfiguration ...> and its end tag.
bool NextSignedConfiguration(const std::string& text, size_t from, size_t& start, size_t& end)
{
    const std::string open = std::string("<") + SIGNED_CONFIGURATION;
    for (size_t at = FindNoCase(text, open, from); at != std::string::npos; at = FindNoCase(text, open, at + 1)) {
        const size_t afterName = at + open.size();
        if (afterName < text.size() && !IsXmlSpace(text[afterName]) && text[afterName] != '>' &&
            text[afterName] != '/')
            continue;
        const size_t tagEnd = StartTagEnd(text, afterName);
        // A tag cut off has no text yet.
        if (tagEnd == std::string::npos)
            return false;
        if (text[tagEnd - 1] == '/')
            continue;
        start = tagEnd + 1;
        end = std::min(FindNoCase(text, std::string("</") + SIGNED_CONFIGURATION, start), text.size());
        return true;
    }
    return false;
}

// The content of a PEM block between its BEGIN and END lines, unless the
// block is a certificate; a block without its END line runs to the end.
bool NextSecretPemBlock(const std::string& text, size_t from, size_t& start, size_t& end)
{
    for (size_t at = text.find(PEM_BEGIN, from); at != std::string::npos; at = text.find(PEM_BEGIN, at + 1)) {
        const size_t labelStart = at + std::char_traits<char>::length(PEM_BEGIN);
        const size_t labelEnd = text.find(PEM_DASHES, labelStart);
        if (labelEnd == std::string::npos)
            return false;
        const std::string label = text.substr(labelStart, labelEnd - labelStart);
        if (label.find_first_of("\r\n") != std::string::npos)
            continue;
        start = labelEnd + std::char_traits<char>::length(PEM_DASHES);
        const std::string certificate = PEM_CERTIFICATE;
        if (label.size() >= certificate.size() && label.compare(label.size() - certificate.size(), std::string::npos,
                                                                 certificate) == 0)
            continue;
        end = std::min(text.find(PEM_END + label + PEM_DASHES, start), text.size());
        return true;
    }
    return false;
}

} // namespace

std::string MaskBodySecrets(const std::string& body)
{
    // Attribute values first: a key inside one is masked with the value, and
    // its length is the one the peer sent.
    std::string masked = MaskValues(body, NextSecretAttribute);
    masked = MaskValues(masked, NextSignedConfiguration);
    return MaskValues(masked, NextSecretPemBlock);
}

CBodyDump::CBodyDump(BIO* head, BIO* trace, const char* direction)
    : m_head(head), m_trace(head ? trace : nullptr), m_direction(direction)
{
    if (!m_trace)
        return;
    m_callback = BIO_get_callback_ex(m_head);
    BIO_set_callback_ex(m_head, nullptr);
}

CBodyDump::~CBodyDump()
{
    if (!m_trace)
        return;
    BIO_set_callback_ex(m_head, m_callback);
    const unsigned long long total = m_total;
    if (!m_hiddenBecause.empty()) {
        BIO_printf(m_trace, "%s body of %llu bytes, not shown: %s\n", m_direction, total,
                   static_cast<const char*>(m_hiddenBecause.utf8_str()));
        return;
    }
    BIO_printf(m_trace, "%s body of %llu bytes, secret values masked\n", m_direction, total);
    const std::string masked = MaskBodySecrets(m_shown);
    if (!masked.empty())
        BIO_dump_indent(m_trace, masked.data(), static_cast<int>(masked.size()), 2);
    if (total > m_shown.size())
        BIO_printf(m_trace, "  ... %llu more bytes not shown\n", total - m_shown.size());
}

void CBodyDump::Append(const char* data, size_t size)
{
    m_total += size;
    if (!m_trace || !m_hiddenBecause.empty() || m_shown.size() >= s_ShownBytes)
        return;
    m_shown.append(data, std::min(size, s_ShownBytes - m_shown.size()));
}

void CBodyDump::Hide(const wxString& reason)
{
    m_hiddenBecause = reason;
    m_shown.clear();
}

} // namespace ZorRpc
