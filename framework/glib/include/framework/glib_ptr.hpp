// Owning wrappers for GLib resources: object references, strings, errors, URIs and signal
// connections. The GTK backend and the updater's transport share them.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace velun::fw {

// Holds one reference to a GObject; a floating reference (a new widget) is sunk when adopted.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns, sinking it when it is floating.
  static GObjectPtr adopt(T* object) {
    GObjectPtr ptr;
    if (object && g_object_is_floating(object)) g_object_ref_sink(object);
    ptr.m_object = object;
    return ptr;
  }
  // Adds a reference of its own.
  static GObjectPtr retain(T* object) {
    GObjectPtr ptr;
    if (object) ptr.m_object = static_cast<T*>(g_object_ref_sink(object));
    return ptr;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  GObjectPtr(GObjectPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      m_object = std::exchange(other.m_object, nullptr);
    }
    return *this;
  }
  ~GObjectPtr() { reset(); }

  void reset() {
    if (m_object) g_object_unref(std::exchange(m_object, nullptr));
  }
  [[nodiscard]] T* get() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }

 private:
  T* m_object = nullptr;
};

struct GFreeDeleter {
  void operator()(void* data) const { g_free(data); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GUriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using GUriPtr = std::unique_ptr<GUri, GUriDeleter>;

// One signal handler, disconnected when this goes. The instance must outlive the connection,
// which holds whoever owns both (the reference is declared before the connections).
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data,
                   GConnectFlags flags = GConnectFlags(0))
      : m_instance(instance),
        m_id(g_signal_connect_data(instance, signal, callback, data, nullptr, flags)) {}
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  SignalConnection(SignalConnection&& other) noexcept
      : m_instance(std::exchange(other.m_instance, nullptr)), m_id(std::exchange(other.m_id, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      m_instance = std::exchange(other.m_instance, nullptr);
      m_id = std::exchange(other.m_id, 0);
    }
    return *this;
  }
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (m_instance && m_id && g_signal_handler_is_connected(m_instance, m_id)) {
      g_signal_handler_disconnect(m_instance, m_id);
    }
    m_instance = nullptr;
    m_id = 0;
  }

 private:
  gpointer m_instance = nullptr;
  gulong m_id = 0;
};

}  // namespace velun::fw
