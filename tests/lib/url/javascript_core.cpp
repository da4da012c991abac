#include "javascript_core.hpp"

#include <jsc/jsc.h>

namespace velun::url_test {

velun::Result<std::string> run_in_javascript_core(const std::string& script) {
  JSCContext* context = jsc_context_new();
  JSCValue* value = jsc_context_evaluate(context, script.c_str(), -1);
  velun::Result<std::string> out;
  if (JSCException* exception = jsc_context_get_exception(context)) {
    out = velun::fail(std::string("JavaScriptCore: ") + jsc_exception_get_message(exception));
  } else {
    char* text = jsc_value_to_string(value);
    out = std::string(text);
    g_free(text);
  }
  g_object_unref(value);
  g_object_unref(context);
  return out;
}

}  // namespace velun::url_test
