#include <cstdio>
#include <cstring>
#include <new>

#include "sdfig.h"

int main(int argc, char **argv) {
  const char *slash = std::strrchr(argv[0], '/');
  const char *name = slash ? slash + 1 : argv[0];
  if (argc < 2) {
    std::fputs(sdfig::usage_text, stderr);
    return 1;
  }
  try {
    return sdfig::run(std::vector<std::string>(argv + 1, argv + argc), stdout);
  } catch (const sdfig::failure &f) {
    std::fprintf(stderr, "%s: %s\n", name, f.what());
    return f.status;
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "%s: insufficient memory\n", name);
    return 2;
  }
}
