// Helpers of korvel's tests: raw waveform texts, temporary files, and runs of
// the built program with its standard streams captured.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvel_test {

inline const std::string header =
    "Title: t.raw\nDate: unknown\nPlotname: Transient Analysis\nFlags: real\n"
    "Sckt. naming: from bottom to top\nNo. Variables: 2\nNo. Points: 0\nVariables:\n"
    "\t0\ttime\ttime\n\t1\tvout\tvoltage\nValues:\n";

// A raw waveform file as a voltage scope writes it.
inline std::string raw_text(const std::vector<double> &values) {
  std::string text = header;
  char line[128];
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::snprintf(line, sizeof line, "\t%zu\t%.15e\t%.15e\n", i, i * 1e-6, values[i]);
    text += line;
  }
  return text;
}

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file under the test's temporary directory, removed at the end of the run.
inline std::string temp_file(const std::string &contents) {
  static int count = 0;
  const char *dir = std::getenv("TMPDIR");
  std::string path = std::string(dir ? dir : "/tmp") + "/korvel_test_" + std::to_string(getpid()) + "_" +
                     std::to_string(count++);
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

struct run_result {
  std::string out, err;
  int status;  // exit status, or 128 + signal number
};

// How a run's process is set up besides its arguments and standard input.
struct run_setup {
  std::string argv0 = KORVEL_BIN;  // the program path it sees
  rlim_t address_space = 0;        // a limit of its address space in bytes, 0: none
  // Standard output: captured when empty, else this file opened for writing
  // (the result's out stays empty), or closed when "-".
  std::string stdout_to;
};

// Runs the built korvel with args and the given standard input.
inline run_result run_korvel(const std::vector<std::string> &args, const std::string &input = "",
                             const run_setup &setup = {}) {
  const std::string program = KORVEL_BIN;
  std::string in_path = temp_file(input), out_path = temp_file(""), err_path = temp_file("");
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_path.c_str(), O_RDONLY), err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
    dup2(in, 0);
    dup2(err, 2);
    if (setup.stdout_to == "-") {
      close(1);
    } else {
      int out = open(setup.stdout_to.empty() ? out_path.c_str() : setup.stdout_to.c_str(), O_WRONLY | O_TRUNC);
      dup2(out, 1);
      close(out);
    }
    close(in);
    close(err);
    if (setup.address_space) {
      struct rlimit limit = {setup.address_space, setup.address_space};
      setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char *> argv{const_cast<char *>(setup.argv0.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  run_result r{read_file(out_path), read_file(err_path),
               WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus)};
  for (const std::string &p : {in_path, out_path, err_path}) std::remove(p.c_str());
  return r;
}

// The values lines of one or more spectrum files: row, frequency, value and
// the phase column when there is one.
struct row {
  int index;
  double frequency, value, phase;
};

inline std::vector<row> rows_of(const std::string &spectrum) {
  std::vector<row> rows;
  std::istringstream in(spectrum);
  std::string line;
  while (std::getline(in, line)) {
    row r{};
    int fields = std::sscanf(line.c_str(), "%d\t%lf\t%lf\t%lf", &r.index, &r.frequency, &r.value, &r.phase);
    if (fields >= 3 && line[0] >= '0' && line[0] <= '9') rows.push_back(r);
  }
  return rows;
}

}  // namespace korvel_test
