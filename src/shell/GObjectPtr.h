#pragma once

// Owners for GLib things, so no reference is released by hand:
//  - GObjectPtr<T> holds one reference of a GObject (g_object_unref);
//  - GlibPtr<T, free> holds anything GLib frees with a function of its own
//    (GBytes, a boxed WebKit type, a copied GdkEvent, a g_free'd string);
//  - giveToCallback / takeFromCallback hand a C++ value to a C callback that
//    runs exactly once, through its user-data pointer.
// GTK-thread rules are those of the owned object; the owners add none.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace kestrel::shell {

template<auto Free>
struct FreeWith {
    template<typename T>
    void operator()(T* p) const
    {
        Free(p);
    }
};

template<typename T, auto Free>
using GlibPtr = std::unique_ptr<T, FreeWith<Free>>;

template<typename T>
using GObjectPtr = std::unique_ptr<T, FreeWith<g_object_unref>>;

using GCharPtr = GlibPtr<char, g_free>;

// Takes over a reference the caller already owns (a `_new` function's result).
template<typename T>
GObjectPtr<T> adoptGObject(T* object)
{
    return GObjectPtr<T>(object);
}

// Adds a reference of its own to an object someone else owns.
template<typename T>
GObjectPtr<T> refGObject(T* object)
{
    return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

template<typename T>
gpointer giveToCallback(T value)
{
    return new T(std::move(value));
}

template<typename T>
T takeFromCallback(gpointer data)
{
    std::unique_ptr<T> owned(static_cast<T*>(data));
    return std::move(*owned);
}

} // namespace kestrel::shell
