// The interface definition language of our COM modules: one library with its
// interfaces, dispinterfaces and classes, attributes in brackets before what
// they describe.
//
//   [uuid(...), version(1.0), helpstring("...")]
//   library Name {
//       importlib("stdole2.tlb");
//       [uuid(...), dual, oleautomation, nonextensible, helpstring("...")]
//       interface IName : IDispatch {
//           [id(1), helpstring("...")]
//           HRESULT Method([in] ULONGLONG value, [in, out] VARIANT* buffer, [out] ULONG* count);
//       };
//       [uuid(...), helpstring("...")] dispinterface _INameEvents { };
//       [uuid(...), helpstring("...")] coclass CName {
//           [default] interface IName;
//           [default, source] dispinterface _INameEvents;
//       };
//   };
//
// Parameter types: BYTE, LONG, ULONG, ULONGLONG, VARIANT_BOOL, BSTR, VARIANT.
// Comments are // to the line's end and /* ... */.
#pragma once

#include <string>

#include "platform/TypeLibrary.h"

namespace ZorPlatform {

// The library the text defines, checked by CheckTypeLibrary. False with
// "line N: reason" for the first fault.
bool ParseInterfaceDefinition(const std::string& text, CTypeLibraryDescription& library, std::string& error);

} // namespace ZorPlatform
