// The bare floor of what velun's windows do: one GTK window with one WebKit web view at a given
// address, and the barest page-call round trips the engine offers, one of two ways:
//   evaluate  the page posts a message; the native side answers by evaluating the reply's JSON
//             text as a script
//   reply     the page posts to a with-reply handler; the native side returns the reply's JSON
//             text as a string value, which the page reads with JSON.parse (velun's way back)
// Nothing else on either side. The whole-process benchmarks run it beside velun-app to tell the
// program's own cost from WebKit's.
//
//   velun-bench-baseline ADDRESS [--answer evaluate|reply] [--extra related|unrelated]
//                                [--extra-address ADDRESS] [--replies FOLDER]
//
// SIGUSR2 adds one more web view to the window, stacked over the others (related: sharing the
// first view's web process; unrelated: a web process of its own), loading the extra address.
// A page call `window.__VELUN_BRIDGE__.invoke(cmd, args)` is answered with the bytes of
// FOLDER/<cmd>.json when that file exists, else with null; the files are read once.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The page posts the call as an object (no JSON text to parse); the answer is the script
// `window.__VELUN_BRIDGE__.__answer(id, <reply JSON text>)`, so the page reads the reply once, as
// script, and nothing on either side is parsed or escaped a second time.
constexpr const char* kBridgeScript = R"JS((function () {
  "use strict";
  if (window.__VELUN_BRIDGE__) return;
  var pending = new Map();
  var next = 1;
  var bridge = {};
  Object.defineProperty(bridge, "invoke", { value: function (cmd, args) {
    return new Promise(function (resolve) {
      var id = next++;
      pending.set(id, resolve);
      window.webkit.messageHandlers.baseline.postMessage({ cmd: String(cmd), id: id, args: args });
    });
  } });
  Object.defineProperty(bridge, "__answer", { value: function (id, value) {
    var resolve = pending.get(id);
    if (!resolve) return;
    pending.delete(id);
    resolve(value);
  } });
  Object.defineProperty(window, "__VELUN_BRIDGE__", { value: Object.freeze(bridge) });
})();
)JS";

// The call travels as one string, "cmd JSON-args", as velun's does (a string crosses to the
// native side more cheaply than an object); the answer is the promise of the page's own
// postMessage, its string parsed once.
constexpr const char* kReplyBridgeScript = R"JS((function () {
  "use strict";
  if (window.__VELUN_BRIDGE__) return;
  var handler = window.webkit.messageHandlers.baseline;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var bridge = {};
  Object.defineProperty(bridge, "invoke", { value: function (cmd, args) {
    return handler.postMessage(String(cmd) + " " + stringify(args)).then(function (text) {
      return parse(text);
    });
  } });
  Object.defineProperty(window, "__VELUN_BRIDGE__", { value: Object.freeze(bridge) });
})();
)JS";

struct Options {
  std::string address;
  std::string extra_address;
  bool extra_related = true;
  bool answer_by_reply = false;
  std::string replies;
};

struct Baseline;

// What a script message needs: the program and the view whose page posted it.
struct ViewLink {
  Baseline* app;
  WebKitWebView* view;
};

struct Baseline {
  Options options;
  GtkWidget* window = nullptr;
  GtkWidget* stack = nullptr;
  std::vector<WebKitWebView*> views;
  std::vector<std::unique_ptr<ViewLink>> links;
  std::map<std::string, std::string, std::less<>> replies;  // command -> JSON text, read once
};

const std::string& read_reply(Baseline& app, std::string_view command) {
  auto found = app.replies.find(command);
  if (found != app.replies.end()) return found->second;
  std::string text = "null";
  if (!app.options.replies.empty() && command.find('/') == std::string_view::npos) {
    std::ifstream in(app.options.replies + "/" + std::string(command) + ".json", std::ios::binary);
    if (in) {
      std::ostringstream all;
      all << in.rdbuf();
      text = all.str();
    }
  }
  return app.replies.emplace(command, std::move(text)).first->second;
}

void message_cb(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  const auto& link = *static_cast<ViewLink*>(data);
  Baseline& app = *link.app;
  JSCValue* call = webkit_javascript_result_get_js_value(result);
  if (!call || !jsc_value_is_object(call)) return;
  JSCValue* cmd = jsc_value_object_get_property(call, "cmd");
  JSCValue* id = jsc_value_object_get_property(call, "id");
  char* name = jsc_value_to_string(cmd);
  const std::string& reply = read_reply(app, name);
  std::string script = "window.__VELUN_BRIDGE__.__answer(";
  script.reserve(script.size() + reply.size() + 16);
  script += std::to_string(jsc_value_to_int32(id));
  script += ',';
  script += reply;
  script += ')';
  g_free(name);
  g_object_unref(id);
  g_object_unref(cmd);
  webkit_web_view_evaluate_javascript(link.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean reply_message_cb(WebKitUserContentManager*, JSCValue* call,
                          WebKitScriptMessageReply* reply, gpointer data) {
  Baseline& app = *static_cast<Baseline*>(data);
  if (!jsc_value_is_string(call)) return FALSE;
  char* body = jsc_value_to_string(call);
  const std::string_view message(body);
  const std::string& text = read_reply(app, message.substr(0, message.find(' ')));
  g_free(body);
  // The text lives as long as the program: the engine reads it without a copy of ours.
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(jsc_value_get_context(call), bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

WebKitWebView* add_view(Baseline& app, const std::string& address, bool related) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(app.options.answer_by_reply ? kReplyBridgeScript : kBridgeScript,
                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitWebView* view = nullptr;
  if (related && !app.views.empty()) {
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", app.views.front(),
                                        "user-content-manager", content, nullptr));
  } else {
    // A fresh context per unrelated view gives it a web process of its own, as a new window
    // in a browser would.
    WebKitWebContext* context =
        app.views.empty() ? webkit_web_context_get_default() : webkit_web_context_new();
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content, nullptr));
    if (!app.views.empty()) g_object_unref(context);
  }
  if (app.options.answer_by_reply) {
    // The page world's handler: velun's is in a world of its own, which costs it an event each
    // way between the worlds on top of this.
    g_signal_connect(content, "script-message-with-reply-received::baseline",
                     G_CALLBACK(reply_message_cb), &app);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "baseline",
                                                                           nullptr);
  } else {
    app.links.push_back(std::make_unique<ViewLink>(ViewLink{&app, view}));
    g_signal_connect(content, "script-message-received::baseline", G_CALLBACK(message_cb),
                     app.links.back().get());
    webkit_user_content_manager_register_script_message_handler(content, "baseline");
  }
  g_object_unref(content);
  app.views.push_back(view);
  const std::string name = "view-" + std::to_string(app.views.size());
  gtk_stack_add_named(GTK_STACK(app.stack), GTK_WIDGET(view), name.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  gtk_stack_set_visible_child(GTK_STACK(app.stack), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, address.c_str());
  return view;
}

gboolean extra_view_cb(gpointer data) {
  auto& app = *static_cast<Baseline*>(data);
  add_view(app, app.options.extra_address, app.options.extra_related);
  return G_SOURCE_CONTINUE;
}

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--answer" && has_value) {
      const std::string way = argv[++i];
      if (way != "evaluate" && way != "reply") return false;
      options.answer_by_reply = way == "reply";
    } else if (arg == "--extra" && has_value) {
      const std::string kind = argv[++i];
      if (kind != "related" && kind != "unrelated") return false;
      options.extra_related = kind == "related";
    } else if (arg == "--extra-address" && has_value) {
      options.extra_address = argv[++i];
    } else if (arg == "--replies" && has_value) {
      options.replies = argv[++i];
    } else if (options.address.empty() && !arg.starts_with("--")) {
      options.address = arg;
    } else {
      return false;
    }
  }
  if (options.extra_address.empty()) options.extra_address = options.address;
  return !options.address.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Baseline app;
  if (!parse_options(argc, argv, app.options)) {
    std::fprintf(
        stderr,
        "usage: velun-bench-baseline ADDRESS [--answer evaluate|reply] [--extra related|unrelated] "
        "[--extra-address ADDRESS] [--replies FOLDER]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app.window), "velun-bench-baseline");
  // velun's window size, so that both render the same area.
  gtk_window_set_default_size(GTK_WINDOW(app.window), 1280, 860);
  app.stack = gtk_stack_new();
  gtk_container_add(GTK_CONTAINER(app.window), app.stack);
  g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  add_view(app, app.options.address, false);
  gtk_widget_show_all(app.window);
  // Not SIGUSR1: the JavaScript engine suspends threads with it for its collector, and a
  // GLib handler on it leaves the collector waiting forever (the page's calls stall).
  g_unix_signal_add(SIGUSR2, extra_view_cb, &app);
  gtk_main();
  return 0;
}
