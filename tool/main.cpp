// SPDX-License-Identifier: BSD-3-Clause
#include "korvel.h"
#include "os.h"

#ifdef _WIN32
// The wide command line, so that file names outside the ANSI code page arrive whole.
int wmain(int argc, wchar_t **wargv) {
  std::vector<std::string> args = os::utf8_args(argc, wargv);
  korvel::korvel_main(argc, os::arg_pointers(args).data());
}
#else
int main(int argc, char **argv) { korvel::korvel_main(argc, argv); }
#endif
