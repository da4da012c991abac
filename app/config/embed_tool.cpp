// Build-time tool: turns a file into a C++ source that carries its bytes, optionally
// Brotli-compressed, so that the program needs no data files at run time.
//
//   velun_embed (--brotli|--raw) INPUT OUTPUT.cpp SYMBOL
//
// The output defines `velun::embedded::SYMBOL` (the bytes) and `velun::embedded::SYMBOL_size`.
#include <brotli/encode.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool read_all(const char* path, std::string& out) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

bool compress(const std::string& input, std::string& out) {
  std::vector<std::uint8_t> buffer(BrotliEncoderMaxCompressedSize(input.size()) + 64);
  std::size_t size = buffer.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             input.size(), reinterpret_cast<const std::uint8_t*>(input.data()),
                             &size, buffer.data())) {
    return false;
  }
  out.assign(reinterpret_cast<const char*>(buffer.data()), size);
  return true;
}

std::string render(const std::string& bytes, const std::string& symbol, const char* input) {
  std::ostringstream out;
  out << "// Generated at build time from " << input << "; do not edit.\n"
      << "#include <cstddef>\n\nnamespace velun::embedded {\n\n"
      << "extern const unsigned char " << symbol << "[];\n"
      << "extern const std::size_t " << symbol
      << "_size;\n"
      // One extra zero byte keeps the array non-empty for an empty input.
      << "const unsigned char " << symbol << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  out << "\n    0};\n"
      << "const std::size_t " << symbol << "_size = " << bytes.size() << ";\n\n"
      << "}  // namespace velun::embedded\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "--brotli") != 0 && std::strcmp(argv[1], "--raw") != 0)) {
    std::fputs("usage: velun_embed (--brotli|--raw) INPUT OUTPUT.cpp SYMBOL\n", stderr);
    return 2;
  }
  std::string input;
  if (!read_all(argv[2], input)) {
    std::fprintf(stderr, "velun_embed: cannot read %s\n", argv[2]);
    return 1;
  }
  std::string bytes = input;
  if (std::strcmp(argv[1], "--brotli") == 0 && !compress(input, bytes)) {
    std::fprintf(stderr, "velun_embed: cannot compress %s\n", argv[2]);
    return 1;
  }
  const std::string text = render(bytes, argv[4], argv[2]);
  // Written to a temporary name and renamed, so an interrupted build leaves no partial source.
  const std::string temp = std::string(argv[3]) + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "velun_embed: cannot write %s\n", temp.c_str());
      return 1;
    }
  }
  if (std::rename(temp.c_str(), argv[3]) != 0) {
    std::fprintf(stderr, "velun_embed: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
