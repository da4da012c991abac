// Prints the value of a script run in JavaScriptCore; make_regexp_reference runs
// regexp_reference.js with it.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "javascript_core.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SCRIPT\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1]);
  std::stringstream script;
  script << file.rdbuf();
  auto value = velun::url_test::run_in_javascript_core(script.str());
  if (!value) {
    std::fprintf(stderr, "%s\n", value.error().text.c_str());
    return 1;
  }
  std::puts(value->c_str());
  return 0;
}
