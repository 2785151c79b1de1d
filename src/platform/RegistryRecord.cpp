/*
 * Writes and reads the text form of one key's record. SerializeKeyRecord writes the header, then
 * the class, written, security and next lines, then one line per subkey and one per value in
 * vector order. ParseKeyRecord checks the header and gives each later line, split at spaces, to
 * ParseLine, which fills the record. Names go through EncodeRegistryName and DecodeRegistryName so
 * they hold no space, and byte data go through hex. Parsing rejects duplicate names (compared by
 * SameRegistryName) and any subkey number not below the "next" value read so far, so the "next"
 * line must come before the key lines, as Serialize writes it.
 */
#include "platform/RegistryRecord.h"

#include "platform/TextFiles.h"
#include "platform/WideText.h"

namespace ZorPlatform {

namespace {

// The exact first line of every record; ParseKeyRecord fails on any other first line.
const char HEADER[] = "HVAREG 1";
const char HEX_DIGITS[] = "0123456789ABCDEF";

// Two upper-case digits per byte, high nibble first: byte 0x3C becomes "3C", and empty data give
// an empty field.
std::string EncodeHex(const std::string& bytes)
{
    std::string text;
    text.reserve(2 * bytes.size());
    for (unsigned char byte : bytes) {
        text += HEX_DIGITS[byte >> 4];
        text += HEX_DIGITS[byte & 0x0F];
    }
    return text;
}

// Odd-length text or a non-hex digit gives false, and bytes may then hold a partial result.
bool DecodeHex(const std::string& text, std::string& bytes)
{
    if (text.size() % 2 != 0)
        return false;
    bytes.clear();
    bytes.reserve(text.size() / 2);
    for (size_t at = 0; at < text.size(); at += 2) {
        int high = HexDigitValue(text[at]);
        int low = HexDigitValue(text[at + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes += static_cast<char>((high << 4) | low);
    }
    return true;
}

// The fields of a line split at every single space (empty fields kept).
std::vector<std::string> Fields(const std::string& line)
{
    // A line with no space gives one field, so ParseLine can always read fields[0]; "a  b" gives
    // "a", "" and "b".
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t space = line.find(' '); space != std::string::npos; space = line.find(' ', start)) {
        fields.push_back(line.substr(start, space - start));
        start = space + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

// Each tag is accepted only with its exact field count, and any other tag or count fails the whole
// record. A repeated class, written, security or next line overwrites the earlier one.
bool ParseLine(const std::vector<std::string>& fields, CRegistryKeyRecord& record)
{
    const std::string& tag = fields[0];
    if (tag == "class" && fields.size() == 2)
        return DecodeRegistryName(fields[1], record.keyClass);
    if (tag == "written" && fields.size() == 2)
        return ParseDecimal(fields[1], record.lastWriteTime);
    if (tag == "security" && fields.size() == 2)
        return DecodeHex(fields[1], record.security);
    if (tag == "next" && fields.size() == 2)
        return ParseDecimal(fields[1], record.nextDirectory);
    if (tag == "key" && fields.size() == 3) {
        CRegistrySubkeyRecord subkey;
        // The subkey's directory must lie below the next number already read, its name must not be
        // empty, and no other subkey may have the same name in any case.
        if (!ParseDecimal(fields[1], subkey.directory) || subkey.directory >= record.nextDirectory ||
            !DecodeRegistryName(fields[2], subkey.name) || subkey.name.empty() || record.FindSubkey(subkey.name))
            return false;
        record.subkeys.push_back(std::move(subkey));
        return true;
    }
    if (tag == "value" && fields.size() == 4) {
        CRegistryValueRecord value;
        std::uint64_t type = 0;
        // Types above 0xFFFFFFFF are refused because they do not fit a DWORD. An empty value name
        // (the default value) is allowed, but a duplicate name is not.
        if (!ParseDecimal(fields[1], type) || type > 0xFFFFFFFFu || !DecodeRegistryName(fields[2], value.name) ||
            !DecodeHex(fields[3], value.data) || record.FindValue(value.name))
            return false;
        value.type = static_cast<DWORD>(type);
        record.values.push_back(std::move(value));
        return true;
    }
    return false;
}

} // namespace

// Linear search that returns the first name equal under SameRegistryName; ParseLine keeps names
// unique, so it is the only match.
const CRegistrySubkeyRecord* CRegistryKeyRecord::FindSubkey(const std::u16string& name) const
{
    for (const CRegistrySubkeyRecord& subkey : subkeys) {
        if (SameRegistryName(subkey.name, name))
            return &subkey;
    }
    return nullptr;
}

const CRegistryValueRecord* CRegistryKeyRecord::FindValue(const std::u16string& name) const
{
    for (const CRegistryValueRecord& value : values) {
        if (SameRegistryName(value.name, name))
            return &value;
    }
    return nullptr;
}

CRegistryValueRecord* CRegistryKeyRecord::FindValue(const std::u16string& name)
{
    // Reuses the const search; the const_cast only drops const from a pointer into this record's
    // own vector, which is non-const in this overload.
    return const_cast<CRegistryValueRecord*>(static_cast<const CRegistryKeyRecord*>(this)->FindValue(name));
}

bool SameRegistryName(const std::u16string& a, const std::u16string& b)
{
    return EqualsIgnoringCase(a, b);
}

std::string EncodeRegistryName(const std::u16string& name)
{
    std::string text;
    text.reserve(name.size());
    for (char16_t unit : name) {
        // Only units 0x21 to 0x7E other than '%' stay as they are. "A B" becomes "A%0020B", "%"
        // becomes "%0025", and an empty name becomes an empty field.
        if (unit > 0x20 && unit < 0x7F && unit != u'%') {
            text += static_cast<char>(unit);
        } else {
            text += '%';
            for (int shift = 12; shift >= 0; shift -= 4)
                text += HEX_DIGITS[(unit >> shift) & 0x0F];
        }
    }
    return text;
}

bool DecodeRegistryName(const std::string& text, std::u16string& name)
{
    name.clear();
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c != '%') {
            if (c <= 0x20 || c >= 0x7F)
                return false;
            name += static_cast<char16_t>(c);
            continue;
        }
        // A '%' needs four more characters after it; a name that ends in "%12" fails.
        if (text.size() - at < 5)
            return false;
        unsigned unit = 0;
        for (size_t digit = 1; digit <= 4; ++digit) {
            int value = HexDigitValue(text[at + digit]);
            if (value < 0)
                return false;
            unit = (unit << 4) | static_cast<unsigned>(value);
        }
        // Decoding accepts escapes of printable characters too, so "%0041" gives "A", even though
        // Encode never writes that.
        name += static_cast<char16_t>(unit);
        at += 4;
    }
    return true;
}

std::string SerializeKeyRecord(const CRegistryKeyRecord& record)
{
    std::string text = std::string(HEADER) + "\n";
    text += "class " + EncodeRegistryName(record.keyClass) + "\n";
    // The last-write time goes out as a plain decimal count, which ParseDecimal reads back.
    text += "written " + std::to_string(record.lastWriteTime) + "\n";
    text += "security " + EncodeHex(record.security) + "\n";
    text += "next " + std::to_string(record.nextDirectory) + "\n";
    for (const CRegistrySubkeyRecord& subkey : record.subkeys)
        text += "key " + std::to_string(subkey.directory) + " " + EncodeRegistryName(subkey.name) + "\n";
    for (const CRegistryValueRecord& value : record.values)
        text += "value " + std::to_string(value.type) + " " + EncodeRegistryName(value.name) + " " +
                EncodeHex(value.data) + "\n";
    return text;
}

bool ParseKeyRecord(const std::string& text, CRegistryKeyRecord& record)
{
    // The record is reset first, so fields that the text lacks keep their defaults, such as
    // nextDirectory 1.
    record = CRegistryKeyRecord();
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Text with no final line end is refused, and so is a blank line after the header, because
        // Fields gives it one empty tag.
        if (end == std::string::npos)
            return false;  // a record always ends with a line end
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (first) {
            if (line != HEADER)
                return false;
            first = false;
        } else if (!ParseLine(Fields(line), record)) {
            return false;
        }
    }
    // Empty text has no header line and gives false.
    return !first;
}

} // namespace ZorPlatform
