// SPDX-License-Identifier: BSD-3-Clause
#include <cstdio>
#include <cstring>
#include <new>

#include "korvel.h"
#include "os.h"
#include "sdfig.h"

namespace {

int sdfig_main(int argc, char **argv) {
  const char *name = korvel::prog_name(argv[0]);
  os::binary_streams();
  // A bare command has argc 1 and ends here with status 1; -h makes it 2 and goes on to run.
  if (argc < 2) {
    std::fputs(sdfig::usage_text, stderr);
    return 1;
  }
  try {
    return sdfig::run(std::vector<std::string>(argv + 1, argv + argc), stdout);
  } catch (const sdfig::failure &f) {
    os::write_text(stderr, std::string(name) + ": " + f.what() + "\n");
    return f.status;
  } catch (const std::bad_alloc &) {
    // Formats straight to the stream, since joining strings as above could allocate and throw
    // again.
    std::fprintf(stderr, "%s: insufficient memory\n", name);
    return 2;
  }
}

}  // namespace

#ifdef _WIN32
// The wide command line, so that file names outside the ANSI code page arrive whole.
int wmain(int argc, wchar_t **wargv) {
  std::vector<std::string> args = os::utf8_args(argc, wargv);
  // args stays a named local so that its strings outlive the call that reads them through
  // pointers.
  return sdfig_main(argc, os::arg_pointers(args).data());
}
#else
int main(int argc, char **argv) { return sdfig_main(argc, argv); }
#endif
