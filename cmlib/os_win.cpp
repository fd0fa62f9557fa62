// SPDX-License-Identifier: BSD-3-Clause
// The library's system calls on 64-bit Windows (os.h). Descriptors are the
// C runtime's, each over a handle opened here with CreateFileW, so that the
// file can be read, written, renamed and deleted by others while a scope
// holds it, as on Linux.
#include "os.h"

#include <windows.h>
#include <psapi.h>

#include <fcntl.h>
#include <io.h>
#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>

namespace vostrane::os {

namespace {

// errno for the last Windows error, as the C runtime maps its own.
int errno_of(DWORD e)
{
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_PIPE_BUSY:
    case ERROR_PIPE_NOT_CONNECTED: return ENXIO;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return ENOSYS;
    default: return EINVAL;
    }
}
void set_errno() { errno = errno_of(GetLastError()); }

// The name as UTF-16 from code page `cp`; empty where the bytes aren't
// valid there.
std::wstring widen(const char* s, UINT cp)
{
    const DWORD flags = cp == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    const int n = MultiByteToWideChar(cp, flags, s, -1, nullptr, 0);
    if (n <= 0) return {};
    std::wstring w(std::size_t(n), L'\0');
    MultiByteToWideChar(cp, flags, s, -1, w.data(), n);
    w.resize(std::size_t(n - 1));
    return w;
}

std::string narrow(const wchar_t* w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(std::size_t(n - 1));
    return s;
}

bool plain_ascii(const char* s)
{
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) >= 0x80) return false;
    return true;
}

// Tries `attempt` with the name as UTF-8, then, for a name of other than
// ASCII letters that didn't work so, in the ANSI code page.
template <typename F>
auto by_name(const char* path, F attempt) -> decltype(attempt(std::wstring{}))
{
    const std::wstring utf8 = widen(path, CP_UTF8);
    if (!utf8.empty() || !*path) {
        auto r = attempt(utf8);
        if (r || plain_ascii(path) || errno != ENOENT) return r;
    }
    const std::wstring ansi = widen(path, CP_ACP);
    if (ansi.empty() || ansi == utf8) {
        if (utf8.empty()) errno = ENOENT;
        return decltype(attempt(std::wstring{})){};
    }
    return attempt(ansi);
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// CreateFileW, shared for reading, writing and deleting so that readers are
// not kept out; null with errno. A folder opens with an error of its own on
// Windows: EISDIR, as on Linux.
HANDLE create_file(const std::wstring& w, DWORD access, DWORD disposition)
{
    HANDLE r = CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (r != INVALID_HANDLE_VALUE) return r;
    const DWORD e = GetLastError();
    const DWORD a = GetFileAttributesW(w.c_str());
    errno = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) ? EISDIR : errno_of(e);
    return nullptr;
}

}  // namespace

int open(const char* path, open_mode mode)
{
    const DWORD access = mode == open_mode::create || mode == open_mode::existing ? GENERIC_READ | GENERIC_WRITE
                                                                                  : GENERIC_WRITE;
    const DWORD disposition = mode == open_mode::create ? OPEN_ALWAYS : OPEN_EXISTING;
    HANDLE h = by_name(path, [&](const std::wstring& w) { return create_file(w, access, disposition); });
    if (!h) return -1;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | (mode == open_mode::create ||
                                                                                mode == open_mode::existing
                                                                                    ? _O_RDWR
                                                                                    : _O_WRONLY));
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

int close(int fd) { return ::_close(fd); }

long long write(int fd, const void* p, std::size_t n)
{
    DWORD done = 0;
    if (!WriteFile(handle_of(fd), p, DWORD(n), &done, nullptr)) {
        set_errno();
        return -1;
    }
    return (long long)(done);
}

// No signal for a pipe without reader: its write fails with EPIPE.
long long write_stream(int fd, const void* data, std::size_t n)
{
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < n) {
        const long long r = write(fd, p + done, n - done);
        if (r <= 0) {
            if (r == 0) errno = ENOSPC;
            return done > 0 ? (long long)(done) : -1;
        }
        done += std::size_t(r);
    }
    return (long long)(n);
}

bool write_at(int fd, const void* p, std::size_t n, long long offset)
{
    // WriteFile at an offset moves the handle's position: put it back.
    HANDLE h = handle_of(fd);
    LARGE_INTEGER zero{}, here{};
    if (!SetFilePointerEx(h, zero, &here, FILE_CURRENT)) return set_errno(), false;
    OVERLAPPED at{};
    at.Offset = DWORD(offset & 0xffffffff);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD done = 0;
    const bool ok = WriteFile(h, p, DWORD(n), &done, &at) && done == n;
    if (!ok) set_errno();
    SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
    return ok;
}

long long read_at(int fd, void* p, std::size_t n, long long offset)
{
    HANDLE h = handle_of(fd);
    LARGE_INTEGER zero{}, here{};
    if (!SetFilePointerEx(h, zero, &here, FILE_CURRENT)) return set_errno(), -1;
    OVERLAPPED at{};
    at.Offset = DWORD(offset & 0xffffffff);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD done = 0;
    const bool ok = ReadFile(h, p, DWORD(n), &done, &at);
    const DWORD e = GetLastError();
    SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
    if (!ok && e != ERROR_HANDLE_EOF) {
        errno = errno_of(e);
        return -1;
    }
    return (long long)(done);
}

bool seek(int fd, long long offset)
{
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    if (!SetFilePointerEx(handle_of(fd), to, nullptr, FILE_BEGIN)) return set_errno(), false;
    return true;
}

bool cut(int fd, long long size)
{
    if (!seek(fd, size)) return false;
    if (!SetEndOfFile(handle_of(fd))) return set_errno(), false;
    return true;
}

namespace {
bool info_of(HANDLE h, file_info& out)
{
    const DWORD type = GetFileType(h);
    if (type == FILE_TYPE_PIPE) {
        out = {kind::pipe, {}, 0};
        return true;
    }
    if (type != FILE_TYPE_DISK) {
        out = {kind::device, {}, 0};
        return true;
    }
    BY_HANDLE_FILE_INFORMATION i{};
    if (!GetFileInformationByHandle(h, &i)) return set_errno(), false;
    out.what = i.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? kind::directory : kind::regular;
    out.id = {i.dwVolumeSerialNumber, (static_cast<unsigned long long>(i.nFileIndexHigh) << 32) | i.nFileIndexLow};
    out.size = (static_cast<long long>(i.nFileSizeHigh) << 32) | i.nFileSizeLow;
    return true;
}
}  // namespace

bool info(int fd, file_info& out) { return info_of(handle_of(fd), out); }

bool info(const char* path, file_info& out)
{
    // Opened for nothing but its attributes (a folder too), and closed again.
    HANDLE h = by_name(path, [&](const std::wstring& w) -> HANDLE {
        HANDLE r = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (r == INVALID_HANDLE_VALUE) {
            set_errno();
            return nullptr;
        }
        return r;
    });
    if (!h) return false;
    const bool ok = info_of(h, out);
    CloseHandle(h);
    return ok;
}

// Windows' locks are mandatory for the bytes they cover: the lock covers a
// byte no file reaches, so that korvel, ngspice's `load` or an editor read
// the file while a scope writes it; a second writer, which asks for the same
// byte, is kept out.
lock try_lock(int fd)
{
    OVERLAPPED at{};
    at.Offset = 0xfffffffe;
    at.OffsetHigh = 0x7fffffff;
    if (LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return lock::taken;
    const DWORD e = GetLastError();
    return e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING ? lock::held_elsewhere : lock::unsupported;
}

// None: Windows cuts no file that has a view mapped (SetEndOfFile fails),
// and a scope cuts its file at a new run and where ngspice takes points
// back. The count is written in place after each line instead.
char* map_shared(int, std::size_t) { return nullptr; }
void unmap(char*, std::size_t) {}

// The C runtime's descriptors: 2048 in msvcrt, a fixed number.
long long descriptor_limit() { return 2048; }
bool raise_descriptor_limit(long long) { return false; }
int move_above(int fd, int) { return fd; }
long long file_size_limit() { return -1; }

bool is_absolute(const char* path)
{
    const auto slash = [](char c) { return c == '/' || c == '\\'; };
    // C:\x, C:/x, \\server\share, \x (the working folder's drive)
    return (path[0] && path[1] == ':' && slash(path[2])) || slash(path[0]);
}

std::string absolute(const char* path)
{
    const std::wstring w = widen(path, CP_UTF8);
    if (w.empty()) return path;
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD m = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (m == 0 || m >= n) return path;
    full.resize(m);
    return narrow(full.c_str());
}

void sleep_ms(int ms) { Sleep(DWORD(ms)); }

std::FILE* open_read(const char* path)
{
    const int fd = [&] {
        HANDLE h = by_name(path, [&](const std::wstring& w) { return create_file(w, GENERIC_READ, OPEN_EXISTING); });
        if (!h) return -1;
        const int d = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_RDONLY);
        if (d < 0) {
            CloseHandle(h);
            errno = EMFILE;
        }
        return d;
    }();
    if (fd < 0) return nullptr;
    std::FILE* f = _fdopen(fd, "rb");
    if (!f) {
        const int e = errno;
        _close(fd);
        errno = e;
    }
    return f;
}

int descriptor(std::FILE* f) { return _fileno(f); }
long long tell(std::FILE* f) { return _ftelli64(f); }
bool seek(std::FILE* f, long long offset) { return _fseeki64(f, offset, SEEK_SET) == 0; }
int getc(std::FILE* f) { return _getc_nolock(f); }

// The runtime's _strtod_l reads decimal numbers only: hexadecimal ones,
// "inf" and "nan" are read by mingw-w64's C99 strtod, which takes no
// decimal point of a locale.
double strtod_c(const char* text, char** end)
{
    static const _locale_t c_locale = _create_locale(LC_ALL, "C");
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (*p == '+' || *p == '-') ++p;
    const bool c99 = (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) || (*p | 0x20) == 'i' || (*p | 0x20) == 'n';
    if (c99 || !c_locale) return __mingw_strtod(text, end);
    return _strtod_l(text, end, c_locale);
}

std::vector<loaded_object> loaded_objects()
{
    std::vector<loaded_object> v;
    HANDLE self = GetCurrentProcess();
    std::vector<HMODULE> modules(256);
    DWORD needed = 0;
    for (;;) {
        if (!K32EnumProcessModules(self, modules.data(), DWORD(modules.size() * sizeof(HMODULE)), &needed)) return v;
        if (needed <= modules.size() * sizeof(HMODULE)) break;
        modules.resize(needed / sizeof(HMODULE) + 16);
    }
    modules.resize(needed / sizeof(HMODULE));
    for (HMODULE m : modules) {
        wchar_t name[MAX_PATH * 4];
        const DWORD n = GetModuleFileNameW(m, name, DWORD(std::size(name)));
        loaded_object o{n ? narrow(name) : std::string(), {}, m};
        const auto base = reinterpret_cast<std::uintptr_t>(m);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        if (dos->e_magic != IMAGE_DOS_SIGNATURE) continue;
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + std::uintptr_t(dos->e_lfanew));
        if (nt->Signature != IMAGE_NT_SIGNATURE) continue;
        const IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
        for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++s) {
            const std::uintptr_t start = base + s->VirtualAddress;
            const DWORD c = s->Characteristics;
            if (!(c & IMAGE_SCN_MEM_READ)) continue;
            o.segments.push_back({start, start + s->Misc.VirtualSize, (c & IMAGE_SCN_MEM_WRITE) != 0,
                                  (c & IMAGE_SCN_MEM_EXECUTE) != 0});
        }
        v.push_back(std::move(o));
    }
    return v;
}

void* loaded_symbol(const loaded_object& o, const char* name)
{
    if (!o.handle) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(o.handle), name));
}

bool is_code_model(const loaded_object& o)
{
    const std::string& n = o.name;
    return n.size() >= 3 && n[n.size() - 3] == '.' && (n[n.size() - 2] | 0x20) == 'c' && (n[n.size() - 1] | 0x20) == 'm';
}

}  // namespace vostrane::os
