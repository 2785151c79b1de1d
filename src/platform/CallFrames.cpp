/*
 * Serializes call requests and replies into little-endian bodies and wraps each in a
 * length-prefixed frame for a stream socket. Each value is its VARTYPE tag and then its payload;
 * an array adds a dimension count, a count and lower bound per dimension, then its elements.
 * Writer and reader track a depth that grows with each VT_VARIANT level and admit interface
 * references only at depth 0. A body decodes only when every byte is consumed, and each count read
 * from the wire is checked against the bytes left before anything is allocated.
 */
#include "platform/CallFrames.h"

#include <cstdio>

#include "platform/ByteStreams.h"
#include "platform/LocalSockets.h"

namespace ZorPlatform {

namespace {

// Deeper nesting of VARIANT arrays is refused, so a frame cannot exhaust the stack.
constexpr int MAX_NESTING = 4;
constexpr ULONG MAX_DIMENSIONS = 8;

class CWriter : public CByteWriter {
public:
    using CByteWriter::CByteWriter;
    // A text is its count of UTF-16 units as 32 bits, then 2 bytes per unit: u"ab" takes 8 bytes.
    void PutText(const std::u16string& text)
    {
        Put(static_cast<std::uint32_t>(text.size()));
        for (char16_t unit : text)
            Put(static_cast<std::uint16_t>(unit));
    }
    bool PutValue(const VARIANT& value, int depth);
    // Each value starts at depth 0; on the first failure the body holds a partial encoding and the
    // encode call returns false.
    bool PutValues(const std::vector<VARIANT>& values)
    {
        Put(static_cast<std::uint32_t>(values.size()));
        for (const VARIANT& value : values)
            if (!PutValue(value, 0))
                return false;
        return true;
    }

private:
    bool PutScalar(VARTYPE type, const VARIANT& value, int depth);
    bool PutReference(const VARIANT& value);
};

// Writes only the payload, since the caller has written the tag. VT_I4 and VT_UI4 share the 32-bit
// ulVal, and VT_BOOL goes out as 16 bits.
bool CWriter::PutScalar(VARTYPE type, const VARIANT& value, int depth)
{
    switch (type) {
    case VT_EMPTY:
        return true;
    case VT_UI1:
        Put(value.bVal);
        return true;
    case VT_I4:
    case VT_UI4:
        Put(value.ulVal);
        return true;
    case VT_UI8:
        Put(value.ullVal);
        return true;
    case VT_BOOL:
        Put(static_cast<std::uint16_t>(value.boolVal));
        return true;
    case VT_BSTR:
        PutText(value.bstrVal);
        return true;
    case VT_VARIANT:
        // An element of a VARIANT array is a whole value with its own tag, one level deeper.
        return PutValue(value, depth + 1);
    case VT_UNKNOWN:
    case VT_DISPATCH:
        // Interface pointers are arguments of their own, never array elements.
        return depth == 0 && PutReference(value);
    default:
        return false;
    }
}

// Only what the broker has given an id travels; a null pointer is a null reference.
bool CWriter::PutReference(const VARIANT& value)
{
    // A non-null pointer that is not a CInterfaceReference is refused; otherwise 8 bytes of id and
    // a 16-byte GUID follow, zero-filled for a null pointer.
    const auto* reference = dynamic_cast<const CInterfaceReference*>(value.punkVal.get());
    if (value.punkVal && !reference)
        return false;
    Put(reference ? reference->id : 0);
    PutGuid(reference ? reference->iid : GUID{});
    return true;
}

bool CWriter::PutValue(const VARIANT& value, int depth)
{
    if (depth > MAX_NESTING)
        return false;
    Put(value.vt);
    // A bare VT_VARIANT tag is refused, so VARIANTs appear only as array elements.
    if (!(value.vt & VT_ARRAY))
        return value.vt != VT_VARIANT && PutScalar(value.vt, value, depth);
    const VARTYPE element = value.vt & ~VT_ARRAY;
    const SAFEARRAY* array = value.parray.get();
    // Arrays must hold bytes, texts or VARIANTs, have 1 to 8 dimensions, and carry exactly as many
    // elements as the bounds multiply to.
    if (!array || (element != VT_UI1 && element != VT_BSTR && element != VT_VARIANT) ||
        array->bounds.empty() || array->bounds.size() > MAX_DIMENSIONS ||
        array->elements.size() != SafeArrayElementCount(*array))
        return false;
    Put(static_cast<std::uint32_t>(array->bounds.size()));
    for (const SAFEARRAYBOUND& bound : array->bounds) {
        Put(bound.cElements);
        // The signed lower bound is sent as its 32-bit pattern; GetArray casts it back.
        Put(static_cast<std::uint32_t>(bound.lLbound));
    }
    // Byte and text elements go out untagged and must match the element type. VARIANT elements
    // reach PutValue through PutScalar, which tags each one, and any interface inside them is
    // refused because its depth is at least 1.
    for (const VARIANT& item : array->elements)
        if ((element != VT_VARIANT && item.vt != element) || !PutScalar(element, item, depth))
            return false;
    return true;
}

class CReader : public CByteReader {
public:
    using CByteReader::CByteReader;
    bool GetText(std::u16string& text)
    {
        std::uint32_t length = 0;
        // A length above half the bytes left is refused before the resize; after that check, each
        // Get in the loop succeeds.
        if (!Get(length) || length > Remaining() / 2)
            return false;
        text.resize(length);
        for (char16_t& unit : text) {
            std::uint16_t bits = 0;
            Get(bits);
            unit = static_cast<char16_t>(bits);
        }
        return true;
    }
    bool GetValue(VARIANT& value, int depth);
    bool GetValues(std::vector<VARIANT>& values)
    {
        std::uint32_t count = 0;
        // Every value takes at least its tag, which bounds the count before the vector is sized.
        if (!Get(count) || count > Remaining() / sizeof(VARTYPE))
            return false;
        values.resize(count);
        for (VARIANT& value : values)
            if (!GetValue(value, 0))
                return false;
        return true;
    }

private:
    bool GetScalar(VARTYPE type, VARIANT& value, int depth);
    bool GetArray(VARTYPE element, VARIANT& value, int depth);
    bool GetReference(VARIANT& value);
};

bool CReader::GetScalar(VARTYPE type, VARIANT& value, int depth)
{
    // The tag is set before the payload is read; VT_I4 lands in ulVal while vt stays VT_I4.
    value.vt = type;
    switch (type) {
    case VT_EMPTY:
        return true;
    case VT_UI1:
        return Get(value.bVal);
    case VT_I4:
    case VT_UI4:
        return Get(value.ulVal);
    case VT_UI8:
        return Get(value.ullVal);
    case VT_BOOL:
        return Get(value.boolVal);
    case VT_BSTR:
        return GetText(value.bstrVal);
    case VT_VARIANT:
        // The nested value is read into this same VARIANT, so its tag replaces VT_VARIANT and the
        // element holds the inner value directly.
        return GetValue(value, depth + 1);
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return depth == 0 && GetReference(value);
    default:
        return false;
    }
}

bool CReader::GetReference(VARIANT& value)
{
    std::uint64_t id = 0;
    GUID iid{};
    if (!Get(id) || !GetGuid(iid))
        return false;
    // The received reference carries no local object, only the id and interface that were sent.
    value.punkVal = std::make_shared<CInterfaceReference>(nullptr, iid, id);
    return true;
}

bool CReader::GetArray(VARTYPE element, VARIANT& value, int depth)
{
    std::uint32_t dimensions = 0;
    if (!Get(dimensions) || dimensions == 0 || dimensions > MAX_DIMENSIONS)
        return false;
    std::vector<SAFEARRAYBOUND> bounds(dimensions);
    for (SAFEARRAYBOUND& bound : bounds) {
        std::uint32_t lower = 0;
        if (!Get(bound.cElements) || !Get(lower))
            return false;
        bound.lLbound = static_cast<LONG>(lower);
    }
    // Every element takes at least one byte, so the count is checked against
    // what is left before anything is allocated.
    std::uint64_t count = 1;
    for (const SAFEARRAYBOUND& bound : bounds) {
        count *= bound.cElements;
        // The product is checked after every multiply: bounds of 3 and 4 need 12 bytes left, and a
        // dimension of 0 passes with an empty array.
        if (count > Remaining())
            return false;
    }
    auto array = SafeArrayCreate(element, dimensions, bounds.data());
    if (!array)
        return false;
    // Elements are read at the array's own depth; VARIANT elements go one deeper in GetScalar.
    for (VARIANT& item : array->elements)
        if (!GetScalar(element, item, depth))
            return false;
    value.vt = static_cast<VARTYPE>(VT_ARRAY | element);
    value.parray = std::move(array);
    return true;
}

bool CReader::GetValue(VARIANT& value, int depth)
{
    VARTYPE type = 0;
    if (depth > MAX_NESTING || !Get(type))
        return false;
    if (!(type & VT_ARRAY))
        return type != VT_VARIANT && GetScalar(type, value, depth);
    const VARTYPE element = type & ~VT_ARRAY;
    // Mirrors PutValue: only byte, text and VARIANT arrays are accepted.
    return (element == VT_UI1 || element == VT_BSTR || element == VT_VARIANT) && GetArray(element, value, depth);
}

} // namespace

VARIANT MakeInterfaceValue(VARTYPE type, std::shared_ptr<IUnknown> object, const GUID& iid)
{
    VARIANT value;
    value.vt = type;
    // The reference starts with id 0; PutReference sends whatever id it holds when the call is
    // encoded.
    value.punkVal = std::make_shared<CInterfaceReference>(std::move(object), iid);
    return value;
}

bool EncodeRequest(const CCallRequest& request, std::string& body)
{
    body.clear();
    CWriter writer(body);
    // The layout is the kind as 1 byte, the 64-bit object id, the interface GUID, the slot, then
    // the argument list.
    writer.Put(static_cast<std::uint8_t>(request.kind));
    writer.Put(request.object);
    writer.PutGuid(request.iid);
    writer.Put(request.slot);
    return writer.PutValues(request.arguments);
}

bool EncodeReply(const CCallReply& reply, std::string& body)
{
    body.clear();
    CWriter writer(body);
    writer.Put(static_cast<std::uint32_t>(reply.result));
    return writer.PutValues(reply.outArguments);
}

bool DecodeRequest(const std::string& body, CCallRequest& request)
{
    CReader reader(body);
    std::uint8_t kind = 0;
    // Kinds outside Create to QueryInterface are refused; after any later failure, request may be
    // left partly filled.
    if (!reader.Get(kind) || kind < static_cast<std::uint8_t>(CallKind::Create) ||
        kind > static_cast<std::uint8_t>(CallKind::QueryInterface))
        return false;
    request.kind = static_cast<CallKind>(kind);
    // Remaining() == 0 rejects a body with trailing bytes.
    return reader.Get(request.object) && reader.GetGuid(request.iid) && reader.Get(request.slot) &&
           reader.GetValues(request.arguments) && reader.Remaining() == 0;
}

bool DecodeReply(const std::string& body, CCallReply& reply)
{
    CReader reader(body);
    return reader.Get(reply.result) && reader.GetValues(reply.outArguments) && reader.Remaining() == 0;
}

bool MakeCallFrame(const std::string& body, std::string& frame)
{
    // Matches the limit the reading side enforces, so no frame is built that a reader would
    // refuse.
    if (body.size() > MAX_CALL_FRAME)
        return false;
    frame.clear();
    CWriter(frame).Put(static_cast<std::uint32_t>(body.size()));
    frame += body;
    return true;
}

FrameState TakeCallFrame(std::string& received, std::string& body)
{
    std::uint32_t length = 0;
    if (!CReader(received).Get(length))
        return FrameState::Incomplete;
    // The limit is checked as soon as the header is in, before waiting for a body of that size.
    if (length > MAX_CALL_FRAME)
        return FrameState::TooLong;
    // The subtraction cannot wrap, because the header read above needed 4 bytes.
    if (received.size() - sizeof length < length)
        return FrameState::Incomplete;
    body.assign(received, sizeof length, length);
    // Only this frame is removed, and bytes of the next stay at the front. Received with a length
    // of 5 and 9 bytes after it gives a 5-byte body and leaves 4.
    received.erase(0, sizeof length + length);
    return FrameState::Complete;
}

bool WriteCallFrame(int socket, const std::string& body)
{
    std::string frame;
    // The whole frame is built first, so header and body go out in one SendAll.
    return MakeCallFrame(body, frame) && SendAll(socket, frame.data(), frame.size());
}

bool ReadCallFrame(int socket, std::string& body)
{
    std::string header(4, '\0');
    std::uint32_t length = 0;
    // The length is checked against the limit before the body buffer is allocated.
    if (!ReceiveAll(socket, header.data(), header.size()) || !CReader(header).Get(length) || length > MAX_CALL_FRAME)
        return false;
    body.assign(length, '\0');
    return ReceiveAll(socket, body.data(), length);
}

bool operator==(const GUID& left, const GUID& right)
{
    return std::memcmp(&left, &right, sizeof(GUID)) == 0;
}

bool operator<(const GUID& left, const GUID& right)
{
    // Orders by the stored bytes, so Data1 compares in host byte order and need not follow
    // GuidText's order; it is still a strict order usable for map keys.
    return std::memcmp(&left, &right, sizeof(GUID)) < 0;
}

std::u16string GuidText(const GUID& guid)
{
    // The 38 characters plus the terminator fit in 40, and the ASCII output widens unit by unit to
    // UTF-16.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                  guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return std::u16string(text, text + std::strlen(text));
}

} // namespace ZorPlatform
