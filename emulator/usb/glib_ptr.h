// Owning pointers for the GLib objects tovarin-emu creates.

#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace tovarin_emu {

// Deleters that let unique_ptr release GLib objects with the matching GLib call, and an adapter
// that hands a GLib error over to such a pointer.
struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GMainLoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopUnref>;

// Collects a GError out-parameter into a GErrorPtr: call(…, GErrorOut(error)).
class GErrorOut {
  public:
    explicit GErrorOut(GErrorPtr& target) : target_(target) {}
    // Runs at the end of the full expression, so inside an if condition the target is filled
    // before the branch reads it; without an error it becomes null.
    ~GErrorOut() { target_.reset(raw_); }
    GErrorOut(const GErrorOut&) = delete;
    GErrorOut& operator=(const GErrorOut&) = delete;
    operator GError**() { return &raw_; }

  private:
    GErrorPtr& target_;
    GError* raw_ = nullptr;
};

}  // namespace tovarin_emu
