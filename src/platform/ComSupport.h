// The compiler's COM support classes: _variant_t, a VARIANT that owns its
// value (copies duplicate strings and arrays), and _com_error, the exception
// that its conversions throw with the failing HRESULT.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Variant.h"

namespace ZorPlatform {

class _com_error {
public:
    explicit _com_error(HRESULT result, std::u16string source = {}, std::u16string description = {})
        : m_result(result), m_source(std::move(source)), m_description(std::move(description))
    {
    }
    HRESULT Error() const { return m_result; }
    // The system's text of the code ("Unknown error" without one); for a
    // facility-7 code, that of its Win32 error.
    std::u16string ErrorMessage() const;
    // The error information that the raising object gave; empty without it.
    const std::u16string& Source() const { return m_source; }
    const std::u16string& Description() const { return m_description; }

private:
    HRESULT m_result;
    std::u16string m_source;
    std::u16string m_description;
};

class _variant_t : public VARIANT {
public:
    _variant_t() = default;
    _variant_t(const VARIANT& source);
    _variant_t(const _variant_t& source);
    _variant_t(_variant_t&& source) noexcept = default;
    _variant_t(std::int32_t value);
    _variant_t(std::int16_t value);
    _variant_t(bool value);
    _variant_t(const char16_t* text);
    _variant_t(const std::u16string& text);
    ~_variant_t() = default;

    _variant_t& operator=(const _variant_t& source);
    _variant_t& operator=(_variant_t&& source) noexcept = default;
    _variant_t& operator=(const VARIANT& source);
    // A VT_I4 or VT_ERROR value keeps its type, a VT_BOOL one becomes true
    // or false; any other becomes VT_I4.
    _variant_t& operator=(std::int32_t value);
    // The same with VT_I2.
    _variant_t& operator=(std::int16_t value);
    _variant_t& operator=(bool value);
    // A null text stores "".
    _variant_t& operator=(const char16_t* text);
    _variant_t& operator=(const std::u16string& text);

    void Clear();
    // Converts source (this value when null) into this one with
    // VariantChangeType; throws _com_error when that fails.
    void ChangeType(VARTYPE type, const _variant_t* source = nullptr);
};

} // namespace ZorPlatform
