// Owning pointer for GObject instances.
#pragma once

#include <glib-object.h>

#include <memory>

namespace lunvar::shell {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace lunvar::shell
