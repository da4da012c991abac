// Version checks of GTK and WebKitGTK, kept in one place.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace velun::fw::gtk {

// Evaluates a script in the main frame; nothing waits for the outcome, and a script that throws
// is the page's business. Since 2.40 no callback is passed: the engine then neither sends the
// result back nor builds a value of it. Earlier versions leaked the result without one.
inline void evaluate_script(WebKitWebView* view, const std::string& script) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
#else
  auto done = +[](GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    WebKitJavascriptResult* value =
        webkit_web_view_run_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) webkit_javascript_result_unref(value);
    if (error) g_error_free(error);
  };
  webkit_web_view_run_javascript(view, script.c_str(), nullptr, done, nullptr);
#endif
}

// Answers a custom-scheme request with a document of the given type.
inline void finish_scheme_request(WebKitURISchemeRequest* request, std::string body,
                                  const char* mime) {
  auto* held = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      held->data(), held->size(), +[](gpointer data) { delete static_cast<std::string*>(data); },
      held);
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
#if WEBKIT_CHECK_VERSION(2, 36, 0)
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, mime);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
#else
  webkit_uri_scheme_request_finish(request, stream, size, mime);
#endif
  g_object_unref(stream);
}

// Moves an overlay child to the top of the stack.
inline void raise_overlay_child(GtkOverlay* overlay, GtkWidget* child) {
#if GTK_CHECK_VERSION(3, 18, 0)
  gtk_overlay_reorder_overlay(overlay, child, -1);
#else
  g_object_ref(child);
  gtk_container_remove(GTK_CONTAINER(overlay), child);
  gtk_overlay_add_overlay(overlay, child);
  g_object_unref(child);
#endif
}

}  // namespace velun::fw::gtk
