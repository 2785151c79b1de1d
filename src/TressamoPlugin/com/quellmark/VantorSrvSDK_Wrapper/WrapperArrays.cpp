/*
 * Converts between VARIANT-held SAFEARRAYs and C++ containers. The readers go through ArrayOf,
 * which checks the element type, and then copy each element out. The writers build new arrays:
 * byte and text arrays through the platform's MakeVariant helpers, and two-dimensional row arrays
 * through SafeArrayCreate, filled while the array is locked.
 */
#include "com/quellmark/VantorSrvSDK_Wrapper/WrapperArrays.h"

using namespace ZorPlatform;

namespace {

// The array's elements when it is a one-dimensional array of the type.
HRESULT ArrayOf(const VARIANT& value, VARTYPE elementType, const SAFEARRAY*& array)
{
    // The VT_ARRAY bit alone is tested, so for example VT_ARRAY | VT_BSTR passes here, and the
    // element type is then compared separately. The pointer handed back is borrowed from
    // value.parray and is valid only while the value keeps that array.
    if (!(value.vt & VT_ARRAY) || !value.parray)
        return E_FAIL;
    VARTYPE type = VT_EMPTY;
    if (SafeArrayGetVartype(*value.parray, type) != S_OK || type != elementType)
        return DISP_E_TYPEMISMATCH;
    array = value.parray.get();
    return S_OK;
}

} // namespace

HRESULT ReadByteArray(const VARIANT& value, std::vector<BYTE>& bytes)
{
    const SAFEARRAY* array = nullptr;
    if (HRESULT result = ArrayOf(value, VT_UI1, array); result != S_OK)
        return result;
    // The vector is cleared only after the type check has passed, so a failed read leaves the
    // caller's bytes untouched.
    bytes.clear();
    bytes.reserve(array->elements.size());
    for (const VARIANT& element : array->elements)
        bytes.push_back(element.bVal);
    return S_OK;
}

HRESULT WriteByteArray(VARIANT& value, const BYTE* bytes, size_t count)
{
    if (VariantClear(value) != S_OK)
        return E_FAIL;
    value = MakeVariantBytes(bytes, count);
    return S_OK;
}

HRESULT ReadTextArray(const VARIANT& value, std::vector<std::u16string>& texts)
{
    const SAFEARRAY* array = nullptr;
    // Any failure here, including ArrayOf's E_FAIL for a value without an array, is reported as
    // DISP_E_TYPEMISMATCH.
    if (ArrayOf(value, VT_BSTR, array) != S_OK || SafeArrayGetDim(*array) != 1)
        return DISP_E_TYPEMISMATCH;
    texts.clear();
    for (const VARIANT& element : array->elements)
        texts.push_back(element.bstrVal);
    return S_OK;
}

VARIANT MakeTextArray(const std::vector<std::u16string>& texts)
{
    std::vector<VARIANT> elements;
    for (const std::u16string& text : texts)
        elements.push_back(MakeVariantBstr(text));
    return MakeVariantArray(VT_BSTR, std::move(elements));
}

HRESULT WriteRowArray(VARIANT& value, VARTYPE elementType, ULONG columns, const std::vector<Row>& rows)
{
    // The first dimension counts rows and the second counts columns, both from 0. For example, 3
    // rows of 5 columns give indices {0..2, 0..4}.
    const SAFEARRAYBOUND bounds[] = {{static_cast<ULONG>(rows.size()), 0}, {columns, 0}};
    std::shared_ptr<SAFEARRAY> array = SafeArrayCreate(elementType, 2, bounds);
    if (!array || SafeArrayLock(*array) != S_OK)
        return E_OUTOFMEMORY;
    HRESULT result = S_OK;
    // Both loops stop at the first failed put. rows[row].at(column) throws std::out_of_range when
    // a row holds fewer than columns elements.
    for (LONG row = 0; row < static_cast<LONG>(rows.size()) && result == S_OK; ++row) {
        for (LONG column = 0; column < static_cast<LONG>(columns) && result == S_OK; ++column) {
            const LONG indices[] = {row, column};
            result = SafeArrayPutElement(*array, indices, rows[row].at(column));
        }
    }
    // The unlock comes before the result check so the array is never left locked. On failure the
    // shared_ptr drops the array and the value stays as it was.
    SafeArrayUnlock(*array);
    if (result != S_OK)
        return E_OUTOFMEMORY;
    value.vt = static_cast<VARTYPE>(VT_ARRAY | elementType);
    value.parray = std::move(array);
    return S_OK;
}
