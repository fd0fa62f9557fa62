// SPDX-License-Identifier: BSD-3-Clause
// Runs a built program for the command-line tests of korvel and sdfig, on
// POSIX systems (fork and exec) and on Windows (CreateProcess): standard input
// from a file or a pipe that the test writes, standard output and error into
// files, the exit status, and the peak memory of the run.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_program {

inline std::string read_file(const std::string &path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string &path, const std::string &contents) {
  std::ofstream(std::filesystem::u8path(path), std::ios::binary) << contents;
}

inline void remove_file(const std::string &path) {
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::u8path(path), ignored);
}

// The folder for the tests' files: TMPDIR or /tmp, or Windows' temporary folder.
inline std::string temp_dir() {
#ifdef _WIN32
  const std::u8string u8 = std::filesystem::temp_directory_path().u8string();
  std::string dir(u8.begin(), u8.end());
  while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
#else
  const char *dir = std::getenv("TMPDIR");
  return dir ? dir : "/tmp";
#endif
}

inline int process_id() {
#ifdef _WIN32
  return static_cast<int>(GetCurrentProcessId());
#else
  return static_cast<int>(getpid());
#endif
}

// A new path in the temporary folder, beginning with prefix.
inline std::string temp_path(const std::string &prefix) {
  static int count = 0;
  return temp_dir() + "/" + prefix + std::to_string(process_id()) + "_" + std::to_string(count++);
}

// A scratch stream for writing and reading back, gone at its close:
// tmpfile, but on Windows one of the test's own folder, since msvcrt's
// tmpfile names clash between the processes that ctest runs at once.
inline std::FILE *scratch_file() {
#ifdef _WIN32
  return std::fopen(temp_path("scratch_").c_str(), "w+bD");  // D: deleted at close
#else
  return std::tmpfile();
#endif
}

struct setup {
  std::string argv0;         // the program path the program sees (empty: the path run)
  std::string stdin_path;    // standard input from this file; empty: a pipe that feed writes
  std::string stdout_path;   // standard output into this file; empty: closed
  std::string stderr_path;   // standard error into this file; empty: the null device
  std::size_t address_space = 0;  // a limit of its address space in bytes, 0: none (POSIX only)
};

struct child {
#ifdef _WIN32
  HANDLE process = nullptr, input = nullptr;
#else
  pid_t pid = -1;
  int input = -1;
#endif
};

#ifdef _WIN32

// One argument as the C run-time's parser of the command line takes it back.
inline std::wstring quoted(const std::wstring &a) {
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring q = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t ch : a) {
    if (ch == L'\\') {
      ++backslashes;
      continue;
    }
    q.append(ch == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    q += ch;
  }
  q.append(2 * backslashes, L'\\');
  return q + L"\"";
}

inline std::wstring wide(const std::string &s) { return std::filesystem::u8path(s).wstring(); }

inline HANDLE inheritable(const std::string &path, bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(wide(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

inline child start(const std::string &program, const std::vector<std::string> &args, const setup &s) {
  child c;
  std::wstring line = quoted(wide(s.argv0.empty() ? program : s.argv0));
  for (const std::string &a : args) line += L" " + quoted(wide(a));
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE in = INVALID_HANDLE_VALUE;
  if (s.stdin_path.empty()) {
    CreatePipe(&in, &c.input, &sa, 0);
    SetHandleInformation(c.input, HANDLE_FLAG_INHERIT, 0);
  } else {
    in = inheritable(s.stdin_path, false);
  }
  HANDLE out = s.stdout_path.empty() ? INVALID_HANDLE_VALUE : inheritable(s.stdout_path, true);
  HANDLE err = inheritable(s.stderr_path.empty() ? "NUL" : s.stderr_path, true);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    c.process = pi.hProcess;
  }
  for (HANDLE h : {in, out, err})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return c;
}

inline bool feed(child &c, const std::string &data) {
  DWORD written = 0;
  return WriteFile(c.input, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) && written == data.size();
}

inline void close_input(child &c) {
  if (c.input) CloseHandle(c.input);
  c.input = nullptr;
}

// The exit status, or -1 when the program had not ended after timeout_ms
// (then it is killed); its peak memory in KiB into peak_kib.
inline int wait(child &c, int timeout_ms = -1, long *peak_kib = nullptr) {
  close_input(c);
  if (!c.process) return 127;
  int status = -1;
  if (WaitForSingleObject(c.process, timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms)) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(c.process, &code);
    status = static_cast<int>(code);
  } else {
    TerminateProcess(c.process, 137);
    WaitForSingleObject(c.process, INFINITE);
  }
  if (peak_kib) {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    *peak_kib = K32GetProcessMemoryInfo(c.process, &pmc, sizeof pmc) ? static_cast<long>(pmc.PeakWorkingSetSize / 1024) : 0;
  }
  CloseHandle(c.process);
  c.process = nullptr;
  return status;
}

#else

inline child start(const std::string &program, const std::vector<std::string> &args, const setup &s) {
  child c;
  int fds[2] = {-1, -1};
  if (s.stdin_path.empty() && pipe(fds) != 0) return c;
  c.pid = fork();
  if (c.pid == 0) {
    int in = s.stdin_path.empty() ? fds[0] : open(s.stdin_path.c_str(), O_RDONLY);
    int err = open(s.stderr_path.empty() ? "/dev/null" : s.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(err, 2);
    if (s.stdout_path.empty()) {
      close(1);
    } else {
      int out = open(s.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      close(out);
    }
    close(in);
    close(err);
    if (fds[1] >= 0) close(fds[1]);
    if (s.address_space) {
      struct rlimit limit = {s.address_space, s.address_space};
      setrlimit(RLIMIT_AS, &limit);
    }
    std::string argv0 = s.argv0.empty() ? program : s.argv0;
    std::vector<char *> argv{argv0.data()};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (fds[0] >= 0) close(fds[0]);
  c.input = fds[1];
  return c;
}

inline bool feed(child &c, const std::string &data) {
  signal(SIGPIPE, SIG_IGN);  // a program that stops reading fails the write instead
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(c.input, data.data() + done, data.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

inline void close_input(child &c) {
  if (c.input >= 0) close(c.input);
  c.input = -1;
}

inline int wait(child &c, int timeout_ms = -1, long *peak_kib = nullptr) {
  close_input(c);
  if (c.pid < 0) return 127;
  int wstatus = 0;
  struct rusage use {};
  for (int waited = 0;; waited += 10) {
    pid_t done = wait4(c.pid, &wstatus, timeout_ms < 0 ? 0 : WNOHANG, &use);
    if (done == c.pid) break;
    if (waited >= timeout_ms) {
      kill(c.pid, SIGKILL);
      wait4(c.pid, &wstatus, 0, &use);
      return -1;
    }
    usleep(10000);
  }
  if (peak_kib) *peak_kib = use.ru_maxrss;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

#endif

struct result {
  std::string out, err;
  int status;  // exit status, or 128 + signal number
};

// Runs program with args and the given standard input (a file's contents);
// standard output is captured, or goes to stdout_to ("-": closed).
inline result run(const std::string &program, const std::vector<std::string> &args, const std::string &input = "",
                  setup s = {}, const std::string &stdout_to = "") {
  const std::string in_path = temp_path("run_in_"), out_path = temp_path("run_out_"), err_path = temp_path("run_err_");
  write_file(in_path, input);
  s.stdin_path = in_path;
  s.stdout_path = stdout_to == "-" ? "" : stdout_to.empty() ? out_path : stdout_to;
  s.stderr_path = err_path;
  child c = start(program, args, s);
  const int status = wait(c);
  result r{stdout_to.empty() ? read_file(out_path) : "", read_file(err_path), status};
  for (const std::string &p : {in_path, out_path, err_path}) remove_file(p);
  return r;
}

}  // namespace test_program
