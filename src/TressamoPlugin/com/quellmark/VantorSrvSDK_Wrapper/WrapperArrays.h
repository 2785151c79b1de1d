// The arrays the SDK object's methods exchange with their callers: byte
// arrays (a one-dimensional VT_ARRAY | VT_UI1) that carry the SDK's wide
// buffers as UTF-16LE bytes, text arrays (one-dimensional VT_ARRAY | VT_BSTR)
// of client GUIDs, and row arrays, two-dimensional with the row as the first
// index and both lower bounds 0.
#pragma once

#include <string>
#include <vector>

#include "platform/Variant.h"

// E_FAIL for a value that holds no array, DISP_E_TYPEMISMATCH for an array of
// another element type; the caller's array is left as it is.
ZorPlatform::HRESULT ReadByteArray(const ZorPlatform::VARIANT& value, std::vector<ZorPlatform::BYTE>& bytes);
// Clears the value (E_FAIL when it cannot be cleared) and stores a new array
// of the bytes.
ZorPlatform::HRESULT WriteByteArray(ZorPlatform::VARIANT& value, const ZorPlatform::BYTE* bytes, size_t count);

// The elements from the lower to the upper bound; DISP_E_TYPEMISMATCH for
// anything but a one-dimensional array of BSTR.
ZorPlatform::HRESULT ReadTextArray(const ZorPlatform::VARIANT& value, std::vector<std::u16string>& texts);
ZorPlatform::VARIANT MakeTextArray(const std::vector<std::u16string>& texts);

using Row = std::vector<ZorPlatform::VARIANT>;
// Stores rows of the given number of columns as an array of the element
// type (VT_BSTR or VT_VARIANT); the value's former content is not cleared.
// E_OUTOFMEMORY when the array cannot be made or filled.
ZorPlatform::HRESULT WriteRowArray(ZorPlatform::VARIANT& value, ZorPlatform::VARTYPE elementType,
                                   ZorPlatform::ULONG columns, const std::vector<Row>& rows);
