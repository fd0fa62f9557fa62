// SPDX-License-Identifier: BSD-3-Clause
// The library's system calls on Linux (os.h).
#include "os.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace vostrane::os {

// Descriptors are opened close-on-exec in every mode, so a program started by the host doesn't
// inherit them. A mode outside the enumeration ends below with EINVAL.
int open(const char* path, open_mode mode)
{
    switch (mode) {
    case open_mode::create: return ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    case open_mode::existing: return ::open(path, O_RDWR | O_CLOEXEC);
    case open_mode::write_only: return ::open(path, O_WRONLY | O_CLOEXEC);
    // Opening a FIFO for writing normally blocks until a reader appears; with O_NONBLOCK it fails
    // at once with ENXIO instead. The flag is cleared after the open so that later writes wait for
    // room rather than fail with EAGAIN.
    case open_mode::write_nowait: {
        const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    }
    errno = EINVAL;
    return -1;
}

int close(int fd) { return ::close(fd); }

long long write(int fd, const void* p, std::size_t n) { return ::write(fd, p, n); }

// Writes until all n bytes are out or an error stops it. After a partial write it returns the
// count with errno set: 4 of 10 bytes and then a closed pipe give 4 and EPIPE. Only a failure
// before the first byte gives -1.
long long write_stream(int fd, const void* data, std::size_t n)
{
    const char* p = static_cast<const char*>(data);
    sigset_t pipe_only, old, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigpending(&pending);
    // Noted before blocking, so that a SIGPIPE already pending for someone else isn't swallowed
    // below.
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    std::size_t done = 0;
    int e = 0;
    while (done < n) {
        const ssize_t r = ::write(fd, p + done, n - done);
        if (r > 0) {
            done += std::size_t(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            // A write of zero bytes sets no errno and would otherwise loop forever.
            e = r < 0 ? errno : ENOSPC;
            break;
        }
    }
    // The failed write left a SIGPIPE pending on this thread. It must be consumed before the old
    // mask returns, or it would be delivered then and by default end the process. The zero timeout
    // keeps this from waiting.
    if (e == EPIPE && !was_pending) {
        const timespec zero{};
        sigtimedwait(&pipe_only, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (done == n) return (long long)(n);
    // Set last, since the signal calls above may change errno.
    errno = e;
    return done > 0 ? (long long)(done) : -1;
}

bool write_at(int fd, const void* p, std::size_t n, long long offset)
{
    return ::pwrite(fd, p, n, off_t(offset)) == ssize_t(n);
}

long long read_at(int fd, void* p, std::size_t n, long long offset) { return ::pread(fd, p, n, off_t(offset)); }

bool cut(int fd, long long size)
{
    // ftruncate leaves the file position alone; without the seek, a write after shortening would
    // leave a gap of zeros.
    return ::ftruncate(fd, off_t(size)) == 0 && ::lseek(fd, off_t(size), SEEK_SET) == off_t(size);
}

bool seek(int fd, long long offset) { return ::lseek(fd, off_t(offset), SEEK_SET) == off_t(offset); }

namespace {
void fill(const struct stat& st, file_info& out)
{
    out.what = S_ISREG(st.st_mode)    ? kind::regular
               : S_ISDIR(st.st_mode)  ? kind::directory
               : S_ISFIFO(st.st_mode) ? kind::pipe
                                      : kind::device;
    out.id = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    out.size = (long long)(st.st_size);
}
}  // namespace

bool info(int fd, file_info& out)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    fill(st, out);
    return true;
}

bool info(const char* path, file_info& out)
{
    struct stat st {};
    if (::stat(path, &st) != 0) return false;
    fill(st, out);
    return true;
}

lock try_lock(int fd)
{
    // The lock belongs to the open file description, so a second open of the same file is refused
    // even within this process.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock::taken;
    return errno == EWOULDBLOCK ? lock::held_elsewhere : lock::unsupported;
}

char* map_shared(int fd, std::size_t n)
{
    void* m = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return m == MAP_FAILED ? nullptr : static_cast<char*>(m);
}

void unmap(char* p, std::size_t n) { ::munmap(p, n); }

long long descriptor_limit()
{
    rlimit l{};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur == RLIM_INFINITY) return -1;
    return (long long)(l.rlim_cur);
}

bool raise_descriptor_limit(long long most)
{
    rlimit l{};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur == RLIM_INFINITY || l.rlim_cur >= l.rlim_max ||
        l.rlim_cur >= rlim_t(most))
        return false;
    // At least doubles the soft limit, with a floor of 4096, but stays within the hard limit and
    // `most`: from 1024 with `most` 65536 it becomes 4096, on the next call 8192.
    l.rlim_cur = std::min<rlim_t>({l.rlim_max, std::max<rlim_t>(2 * l.rlim_cur, 4096), rlim_t(most)});
    return ::setrlimit(RLIMIT_NOFILE, &l) == 0;
}

// On success the old number is closed and the caller must use the returned one. The duplicate
// shares the file position and any flock lock; if duplication fails, fd stays open and is
// returned.
int move_above(int fd, int bound)
{
    if (fd >= bound) return fd;
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, bound);
    if (high < 0) return fd;
    ::close(fd);
    return high;
}

long long file_size_limit()
{
    rlimit l{};
    if (::getrlimit(RLIMIT_FSIZE, &l) != 0 || l.rlim_cur == RLIM_INFINITY) return -1;
    return (long long)(l.rlim_cur);
}

bool is_absolute(const char* path) { return path[0] == '/'; }

std::string absolute(const char* path)
{
    if (is_absolute(path)) return path;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

void sleep_ms(int ms)
{
    // The nanosecond part must stay below one second: 1500 ms becomes 1 s and 500,000,000 ns.
    const timespec step{ms / 1000, (ms % 1000) * 1'000'000L};
    ::nanosleep(&step, nullptr);
}

std::FILE* open_read(const char* path) { return std::fopen(path, "r"); }
int descriptor(std::FILE* f) { return fileno(f); }
long long tell(std::FILE* f) { return ::ftello(f); }
bool seek(std::FILE* f, long long offset) { return ::fseeko(f, off_t(offset), SEEK_SET) == 0; }
int getc(std::FILE* f) { return getc_unlocked(f); }

double strtod_c(const char* text, char** end)
{
    // Created once and kept for the life of the process. Under a locale with a decimal comma,
    // plain strtod would stop at the point in "1.5".
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c_locale ? strtod_l(text, end, c_locale) : std::strtod(text, end);
}

std::vector<loaded_object> loaded_objects()
{
    std::vector<loaded_object> v;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            loaded_object o{info->dlpi_name ? info->dlpi_name : "", {}};
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& p = info->dlpi_phdr[i];
                if (p.p_type != PT_LOAD) continue;
                // Segment addresses are relative to where the object was loaded; the end stored
                // below is exclusive.
                const std::uintptr_t start = info->dlpi_addr + p.p_vaddr;
                o.segments.push_back({start, start + p.p_memsz, (p.p_flags & PF_W) != 0, (p.p_flags & PF_X) != 0});
            }
            static_cast<std::vector<loaded_object>*>(data)->push_back(std::move(o));
            // Zero continues the iteration; another value would stop it after this object.
            return 0;
        },
        &v);
    return v;
}

void* loaded_symbol(const loaded_object& o, const char* name)
{
    // RTLD_NOLOAD yields a handle only if the object is already in the process, so a lookup never
    // loads one.
    void* lib = dlopen(o.name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!lib) return nullptr;
    void* f = dlsym(lib, name);
    // Loaded before and after: the address stays good.
    dlclose(lib);
    return f;
}

bool is_code_model(const loaded_object& o)
{
    // The length is tested first because size() - 3 would wrap around for shorter names.
    return o.name.size() >= 3 && o.name.compare(o.name.size() - 3, 3, ".cm") == 0;
}

}  // namespace vostrane::os
