// SPDX-License-Identifier: BSD-3-Clause
#include "os.h"

#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cwchar>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace os {

// The pointers go into the strings' own storage, so args must outlive the result and stay
// unchanged. Three arguments give four entries, the last null, as argv[argc] is.
std::vector<char *> arg_pointers(std::vector<std::string> &args) {
  std::vector<char *> p;
  for (std::string &a : args) p.push_back(a.data());
  p.push_back(nullptr);
  return p;
}

#ifdef _WIN32

namespace {

std::wstring wide(const std::string &text) {
  // MultiByteToWideChar takes a length of zero as an error, so empty text never reaches it.
  if (text.empty()) return {};
  // The first call only counts. With an explicit length no terminator is included: the four bytes
  // of "Zoë" give n = 3.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
  return w;
}

std::string utf8(const wchar_t *text) {
  // A length of -1 counts the terminator too: "ab" gives 3, and pop_back leaves 2. So 1 is an
  // empty string and 0 a failure, and both return empty.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, s.data(), n, nullptr, nullptr);
  s.pop_back();  // the terminating null
  return s;
}

// The errno that a Windows error stands for, so that messages say what the
// same failure says on Linux ("No such file or directory", "No space left
// on device").
int errno_of(DWORD error) {
  // No case yields 0, so callers can return the result as a failure as it is.
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return EISDIR;
    case ERROR_INVALID_NAME:
      return EINVAL;
    default:
      return EIO;
  }
}

HANDLE handle_of(std::FILE *f) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))); }

// GetConsoleMode succeeds for console handles alone, which makes it the test as well; mode is set
// only when this returns true.
bool console(std::FILE *f, DWORD *mode) { return GetConsoleMode(handle_of(f), mode) != 0; }

}  // namespace

std::vector<std::string> utf8_args(int argc, wchar_t **argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(utf8(argv[i]));
  return args;
}

void binary_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::FILE *open_read(const char *path) { return _wfopen(wide(path).c_str(), L"rb"); }

int open_read_fd(const char *path) { return _wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY); }

bool is_directory(const char *path) {
  const DWORD a = GetFileAttributesW(wide(path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
  // for a directory.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_terminal(std::FILE *f) {
  DWORD mode;
  return console(f, &mode);
}

bool terminal_sequences(std::FILE *f) {
  DWORD mode;
  if (!console(f, &mode)) return false;
  // The other mode bits are kept. A console that refuses the new bit makes this false, and help()
  // then leaves the sequences out.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
         SetConsoleMode(handle_of(f), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool write_text(std::FILE *f, const std::string &text) {
  DWORD mode;
  if (!console(f, &mode)) return std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // WriteConsoleW bypasses the stream's buffer, so text already buffered must go out first to keep
  // its order.
  std::fflush(f);
  const std::wstring w = wide(text);
  DWORD written = 0;
  return WriteConsoleW(handle_of(f), w.data(), static_cast<DWORD>(w.size()), &written, nullptr) &&
         written == w.size();
}

int write_error(std::FILE *f, int e) {
  if (e != 0 && e != EINVAL) return e;
  errno = 0;
  const char probe = '\n';  // the run fails either way: a byte more can't spoil it
  // fwrite may only fill the buffer; the flush forces the byte out so that its error shows.
  if (std::fwrite(&probe, 1, 1, f) == 1 && std::fflush(f) == 0) return e;
  return errno && errno != EINVAL ? errno : e;
}

int begin_output(const std::string &path, output &o) {
  o = output{};
  o.path = path;
  const std::wstring w = wide(path);
  // NUL, CON, a named pipe: no disk file to put in place.
  HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // OPEN_EXISTING neither creates nor truncates, so this look leaves an ordinary file's contents
  // alone. A device's handle is kept and becomes the output itself.
  if (h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_DISK) {
    o.special = true;
  } else {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // A name of our own beside the file, as mkstemp makes one.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned long long seed = GetTickCount64() * 2654435761u ^ GetCurrentProcessId();
    for (int attempt = 0;; ++attempt) {
      std::string suffix = ".";
      for (int i = 0; i < 6; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat after short periods, hence the shift. The - 1
        // drops the string's null, leaving 62 characters.
        suffix += letters[(seed >> 33) % (sizeof letters - 1)];
      }
      o.temp = path + suffix;
      h = CreateFileW(wide(o.temp).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) break;
      const DWORD error = GetLastError();
      // Only a name already taken is tried again, up to 101 names in all; any other error ends the
      // search at once.
      if (error != ERROR_FILE_EXISTS || attempt == 100) return errno_of(error);
    }
  }
  // Ownership moves from h to fd to o.file as each step succeeds, so a failure closes only the
  // latest owner: _close also closes the handle beneath it.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0 || !(o.file = _fdopen(fd, "wb"))) {
    const int e = errno ? errno : EIO;
    if (fd < 0)
      CloseHandle(h);
    else
      _close(fd);
    if (!o.special) DeleteFileW(wide(o.temp).c_str());
    return e;
  }
  return 0;
}

int finish_output(output &o, bool ok) {
  errno = 0;
  // fflush stands first so that it runs even when ok came in false.
  ok = std::fflush(o.file) == 0 && !std::ferror(o.file) && ok;
  // This has to precede fclose, since write_error may write to the stream.
  int e = ok ? 0 : write_error(o.file, errno);
  ok = std::fclose(o.file) == 0 && ok;
  o.file = nullptr;
  if (!e) e = errno;
  if (o.special) return ok ? 0 : e ? e : EIO;
  const std::wstring temp = wide(o.temp);
  if (ok) {
    // A read-only file stays as it is, as Windows keeps it from every write.
    const DWORD a = GetFileAttributesW(wide(o.path).c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
      e = EISDIR;
    } else if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY)) {
      e = EACCES;
    } else {
      // rename can't replace an existing file on Windows; MoveFileEx can.
      if (MoveFileExW(temp.c_str(), wide(o.path).c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
      e = errno_of(GetLastError());
    }
  }
  DeleteFileW(temp.c_str());
  return e ? e : EIO;
}

#else

void binary_streams() {}

std::FILE *open_read(const char *path) { return std::fopen(path, "r"); }

int open_read_fd(const char *path) { return ::open(path, O_RDONLY); }

bool is_directory(const char *path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_terminal(std::FILE *f) { return isatty(fileno(f)); }

bool terminal_sequences(std::FILE *f) { return isatty(fileno(f)); }

int write_error(std::FILE *, int e) { return e; }

bool write_text(std::FILE *f, const std::string &text) {
  return std::fwrite(text.data(), 1, text.size(), f) == text.size();
}

namespace {

mode_t current_umask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

}  // namespace

int begin_output(const std::string &path, output &o) {
  o = output{};
  o.path = path;
  struct stat st;
  // stat follows links, so a link to a device counts as special. A path that doesn't exist yet is
  // taken as a file to create.
  o.special = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  // mkstemp overwrites the six X in place, so o.temp then holds the real name. Being in the same
  // directory keeps the later rename within one file system.
  o.temp = o.special ? path : path + ".XXXXXX";
  const int fd = o.special ? ::open(path.c_str(), O_WRONLY) : ::mkstemp(o.temp.data());
  if (fd < 0) return errno;
  o.file = ::fdopen(fd, "w");
  if (!o.file) {
    const int e = errno;
    ::close(fd);
    if (!o.special) ::unlink(o.temp.c_str());
    return e;
  }
  return 0;
}

int finish_output(output &o, bool ok) {
  errno = 0;
  ok = std::fflush(o.file) == 0 && !std::ferror(o.file) && ok;
  // Saved before fclose can change errno; the close's own error counts only when this one is 0.
  int e = errno;
  ok = std::fclose(o.file) == 0 && ok;
  o.file = nullptr;
  if (!e) e = errno;
  if (o.special) return ok ? 0 : e ? e : EIO;
  // The mode is set before the rename, so the file never appears under its final name with the
  // narrower one. A umask of 027 gives 0640.
  if (ok) {
    // mkstemp's file is the owner's alone; the result gets a new file's mode.
    ::chmod(o.temp.c_str(), 0644 & ~current_umask());
    if (::rename(o.temp.c_str(), o.path.c_str()) == 0) return 0;
    e = errno;
  }
  ::unlink(o.temp.c_str());
  return e ? e : EIO;
}

#endif

}  // namespace os
