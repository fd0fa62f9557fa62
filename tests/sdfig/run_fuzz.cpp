// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target: sdfig's whole run, its options and its input. The first
// line of the bytes holds the options, one word each between spaces; the rest
// is the input file, which the run reads by its name. A run either writes its
// report and returns 0, or stops with status 1 or 2 and a message; the report
// never holds nan. -o writes to /dev/null.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sdfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  const char *nl = static_cast<const char *>(std::memchr(text, '\n', size));
  const std::size_t options_size = nl ? static_cast<std::size_t>(nl - text) : size;
  std::vector<std::string> args;
  std::string word;
  for (std::size_t i = 0; i <= options_size && args.size() < 24; ++i) {
    if (i == options_size || text[i] == ' ') {
      if (!word.empty()) args.push_back(word);
      word.clear();
    } else if (text[i] != '\0') {
      word += text[i];
    }
  }
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-o") args[i + 1] = "/dev/null";
  for (std::string &a : args)
    if (a == "-") a = "--";  // standard input is no file of the fuzzer's

  const int fd = memfd_create("sdfig_input", 0);
  if (fd < 0) return 0;
  const std::size_t body = nl ? size - options_size - 1 : 0;
  if (body > 0 && write(fd, nl + 1, body) != static_cast<ssize_t>(body)) {
    close(fd);
    return 0;
  }
  args.push_back("/proc/self/fd/" + std::to_string(fd));

  char *report = nullptr;
  std::size_t report_size = 0;
  std::FILE *out = open_memstream(&report, &report_size);
  std::FILE *err = std::fopen("/dev/null", "w");
  if (!out || !err) std::abort();
  int status = 0;
  std::string message;
  try {
    status = sdfig::run(args, out, err);
  } catch (const sdfig::failure &f) {
    status = f.status;
    message = f.what();
  }
  std::fclose(out);
  std::fclose(err);
  close(fd);
  const std::string r(report, report_size);
  std::free(report);
  if (status == 0) {
    if (r.empty() || r.find("nan") != std::string::npos) {
      std::fprintf(stderr, "report: %s\n", r.c_str());
      __builtin_trap();
    }
  } else if ((status != 1 && status != 2) || message.empty() || !r.empty()) {
    std::fprintf(stderr, "status %d, message '%s', report '%s'\n", status, message.c_str(), r.c_str());
    __builtin_trap();
  }
  return 0;
}
