/*
 * Implements the copying, assignment and conversion members of _variant_t on top of the VARIANT
 * helpers, and the message lookup of _com_error. Copies go through VariantCopy into this object.
 * Typed assignments either keep a compatible type or clear the value before retyping it.
 * ChangeType turns a failed VariantChangeType into a thrown _com_error.
 */
#include "platform/ComSupport.h"

#include "platform/SystemMessages.h"
#include "platform/WideText.h"

namespace ZorPlatform {

std::u16string _com_error::ErrorMessage() const
{
    const DWORD code = static_cast<DWORD>(m_result);
    // A failure code with facility 7 wraps a Win32 error: 0x80070005 looks up the text of error 5.
    const bool win32 = (code & 0xFFFF0000u) == 0x80070000u;
    return Utf8ToUtf16(SystemMessageText(win32 ? code & 0xFFFFu : code));
}

_variant_t::_variant_t(const VARIANT& source)
{
    VariantCopy(*this, source);
}

_variant_t::_variant_t(const _variant_t& source) : VARIANT()
{
    VariantCopy(*this, source);
}

_variant_t::_variant_t(std::int32_t value) : VARIANT(MakeVariantI4(value)) {}

_variant_t::_variant_t(std::int16_t value)
{
    vt = VT_I2;
    iVal = value;
}

_variant_t::_variant_t(bool value) : VARIANT(MakeVariantBool(value)) {}

// A null pointer becomes an empty BSTR, as in the matching assignment.
_variant_t::_variant_t(const char16_t* text) : VARIANT(MakeVariantBstr(text ? text : u"")) {}

_variant_t::_variant_t(const std::u16string& text) : VARIANT(MakeVariantBstr(text)) {}

_variant_t& _variant_t::operator=(const _variant_t& source)
{
    VariantCopy(*this, source);
    return *this;
}

_variant_t& _variant_t::operator=(const VARIANT& source)
{
    VariantCopy(*this, source);
    return *this;
}

_variant_t& _variant_t::operator=(std::int32_t value)
{
    if (vt == VT_BOOL) {
        boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (vt == VT_ERROR) {
        scode = value;
    } else if (vt != VT_I4) {
        // Clearing first releases whatever the old type owned before the value becomes VT_I4.
        Clear();
        vt = VT_I4;
    }
    if (vt == VT_I4)
        lVal = value;
    return *this;
}

_variant_t& _variant_t::operator=(std::int16_t value)
{
    if (vt == VT_BOOL) {
        boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return *this;
    }
    if (vt != VT_I2) {
        Clear();
        vt = VT_I2;
    }
    iVal = value;
    return *this;
}

_variant_t& _variant_t::operator=(bool value)
{
    static_cast<VARIANT&>(*this) = MakeVariantBool(value);
    return *this;
}

_variant_t& _variant_t::operator=(const char16_t* text)
{
    static_cast<VARIANT&>(*this) = MakeVariantBstr(text ? text : u"");
    return *this;
}

_variant_t& _variant_t::operator=(const std::u16string& text)
{
    static_cast<VARIANT&>(*this) = MakeVariantBstr(text);
    return *this;
}

void _variant_t::Clear()
{
    VariantClear(*this);
}

void _variant_t::ChangeType(VARTYPE type, const _variant_t* source)
{
    // With no source the value converts in place, so VariantChangeType reads and writes the same
    // VARIANT.
    HRESULT result = VariantChangeType(*this, source ? *source : *this, 0, type);
    if (result != S_OK)
        throw _com_error(result);
}

} // namespace ZorPlatform
