// The frames in which calls on objects of another process travel over a
// local stream socket: a request names the object, the interface and the
// method slot and carries the arguments; the reply carries the HRESULT and
// the out arguments. Arguments are automation values of the types that
// interfaces pass across processes: VT_EMPTY, VT_UI1, VT_I4, VT_UI4, VT_UI8,
// VT_BOOL, VT_BSTR, interface pointers (VT_UNKNOWN, VT_DISPATCH; arguments of
// their own, not array elements) and arrays of bytes, texts or VARIANTs of
// any number of dimensions (VARIANTs nested a few levels at most).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Variant.h"
#include "platform/WinTypes.h"

namespace ZorPlatform {

enum class CallKind : std::uint8_t {
    // A new object of the endpoint's class with the interface; reply: its id.
    Create = 1,
    // A method of the interface: slot and arguments.
    Call = 2,
    AddRef = 3,
    Release = 4,
    // Another interface of the object; reply: the id that holds the new reference.
    QueryInterface = 5,
};

// An interface pointer in a call. The sender puts the object and the
// interface its method declares in a VT_UNKNOWN or VT_DISPATCH value; the
// broker gives it the id by which the server knows the object (0: a null
// reference), and only the id and the interface travel. A plain object in
// such a value is sent as IUnknown (VT_UNKNOWN) or IDispatch (VT_DISPATCH).
class CInterfaceReference : public IUnknown {
public:
    CInterfaceReference(std::shared_ptr<IUnknown> object, const GUID& iid, std::uint64_t id = 0)
        : object(std::move(object)), iid(iid), id(id)
    {
    }
    std::shared_ptr<IUnknown> object;
    GUID iid;
    std::uint64_t id;
};

// A VT_UNKNOWN or VT_DISPATCH value that carries the object as the interface.
VARIANT MakeInterfaceValue(VARTYPE type, std::shared_ptr<IUnknown> object, const GUID& iid);

struct CCallRequest {
    CallKind kind = CallKind::Call;
    std::uint64_t object = 0;
    GUID iid{};
    ULONG slot = 0;
    std::vector<VARIANT> arguments;
};

struct CCallReply {
    HRESULT result = S_OK;
    std::vector<VARIANT> outArguments;
};

// False for a value of a type the frames do not carry.
bool EncodeRequest(const CCallRequest& request, std::string& body);
bool EncodeReply(const CCallReply& reply, std::string& body);
// False for a body that is not exactly one frame of the kind.
bool DecodeRequest(const std::string& body, CCallRequest& request);
bool DecodeReply(const std::string& body, CCallReply& reply);

// The largest frame body either side accepts.
constexpr std::uint32_t MAX_CALL_FRAME = 64u << 20;

// A frame on a stream socket: a 4-byte little-endian length, then the body.
// False when the socket fails or closes, or for a length above the limit.
bool WriteCallFrame(int socket, const std::string& body);
bool ReadCallFrame(int socket, std::string& body);

bool operator==(const GUID& left, const GUID& right);
bool operator<(const GUID& left, const GUID& right);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, as the registry names classes.
std::u16string GuidText(const GUID& guid);

} // namespace ZorPlatform
