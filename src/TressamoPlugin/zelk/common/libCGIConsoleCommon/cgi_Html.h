// The HTML controls that the console CGI library exports. Each control owns
// one implementation object, which pages derive from to say what the control
// writes; a copy owns a copy of that object, never the same one.
#pragma once

#include <memory>

#include "zelk/common/libCGIConsoleCommon/cgi_Export.h"

namespace brix {

class CHtmlControlImpl {
public:
    virtual ~CHtmlControlImpl() = default;
    // A copy of the object's own class: a derived implementation overrides it.
    virtual std::unique_ptr<CHtmlControlImpl> Clone() const = 0;
};

template <typename Self>
class CCopyableHtmlImpl : public CHtmlControlImpl {
public:
    std::unique_ptr<CHtmlControlImpl> Clone() const override
    {
        return std::make_unique<Self>(static_cast<const Self&>(*this));
    }
};

class CHtmlTableImpl : public CCopyableHtmlImpl<CHtmlTableImpl> {};
class CHtmlCheckboxImpl : public CCopyableHtmlImpl<CHtmlCheckboxImpl> {};
class CHtmlRadioButtonImpl : public CCopyableHtmlImpl<CHtmlRadioButtonImpl> {};
class CHtmlLinkImpl : public CCopyableHtmlImpl<CHtmlLinkImpl> {};
class CHtmlHiddenImpl : public CCopyableHtmlImpl<CHtmlHiddenImpl> {};

// The shape all five share: a virtual destructor and the owned implementation.
template <typename Impl>
class CHtmlControl {
public:
    explicit CHtmlControl(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
    CHtmlControl(const CHtmlControl& other) : m_impl(CloneOf(other)) {}
    CHtmlControl& operator=(const CHtmlControl& other)
    {
        if (this != &other)
            m_impl = CloneOf(other);
        return *this;
    }
    virtual ~CHtmlControl() = default;

    Impl* Implementation() const { return m_impl.get(); }

private:
    static std::unique_ptr<Impl> CloneOf(const CHtmlControl& other)
    {
        if (!other.m_impl)
            return nullptr;
        return std::unique_ptr<Impl>(static_cast<Impl*>(other.m_impl->Clone().release()));
    }

    std::unique_ptr<Impl> m_impl;
};

class CGI_CONSOLE_EXPORT CHtmlTable : public CHtmlControl<CHtmlTableImpl> {
public:
    CHtmlTable() : CHtmlControl(std::make_unique<CHtmlTableImpl>()) {}
    using CHtmlControl::CHtmlControl;
};

class CGI_CONSOLE_EXPORT CHtmlCheckbox : public CHtmlControl<CHtmlCheckboxImpl> {
public:
    using CHtmlControl::CHtmlControl;
};

class CGI_CONSOLE_EXPORT CHtmlRadioButton : public CHtmlControl<CHtmlRadioButtonImpl> {
public:
    using CHtmlControl::CHtmlControl;
};

class CGI_CONSOLE_EXPORT CHtmlLink : public CHtmlControl<CHtmlLinkImpl> {
public:
    using CHtmlControl::CHtmlControl;
};

class CGI_CONSOLE_EXPORT CHtmlHidden : public CHtmlControl<CHtmlHiddenImpl> {
public:
    using CHtmlControl::CHtmlControl;
};

} // namespace brix
