// Declaration helpers for data classes: the element name and the plain lists.
#pragma once

#include "rpc/XMLObject.h"

// The static ElementName and the virtual GetElementName of a data class.
#define ZOR_XML_ELEMENT(Text)                                                     \
    static const wchar_t* ElementName() { return Text; }                          \
    const wchar_t* GetElementName() const override { return ElementName(); }

// A strict, wrapped list of Item, named Text, without a maximum; its items are
// the elements named by Item::ElementName and copies own their items.
#define ZOR_XML_LIST(Class, Item, Text)                                           \
    class ZORRPC_API Class : public ZorRpc::XMLTypedList<Item> {                  \
    public:                                                                       \
        Class() = default;                                                        \
        ZOR_XML_COPYABLE(Class)                                                   \
        ZOR_XML_ELEMENT(Text)                                                     \
        const wchar_t* ChildElementName() const override { return Item::ElementName(); } \
    }
