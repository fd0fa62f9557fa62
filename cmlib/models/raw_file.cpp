#include "raw_file.h"

#include "float_chars.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vostrane::raw_file {

namespace {

// Digits of "No. Points", left-aligned and padded with blanks: room for any
// count of a 32-bit nsamp.
constexpr int count_width = 10;

// The files the process's writers have open, by device and inode.
std::vector<std::pair<dev_t, ino_t>>& open_files()
{
    static std::vector<std::pair<dev_t, ino_t>> files;
    return files;
}

// The count, left-aligned in its field and padded with blanks.
void count_field(char (&field)[count_width], long long lines)
{
    std::memset(field, ' ', count_width);
    std::to_chars(field, field + count_width, lines);
}

void show_count(writer& w)
{
    if (!w.header) return;
    char field[count_width];
    count_field(field, w.lines);
    std::memcpy(w.header + w.count_at, field, count_width);
}

// Cuts the file back to `size` bytes; the next line is written there.
bool cut(writer& w, long long size)
{
    return ::ftruncate(w.fd, off_t(size)) == 0 && ::lseek(w.fd, off_t(size), SEEK_SET) == off_t(size);
}

// Writes one line whole: one write(2), and a short one taken back.
bool write_line(writer& w, const char* line, int n)
{
    if (w.fd < 0) {
        errno = EBADF;
        return false;
    }
    // Past the file-size limit the host would get SIGXFSZ instead of an error.
    if (w.limit >= 0 && w.size + n > w.limit) {
        errno = EFBIG;
        return false;
    }
    const ssize_t r = ::write(w.fd, line, std::size_t(n));
    if (r == n) {
        w.size += n;
        w.lines += 1;
        show_count(w);
        return true;
    }
    const int e = r < 0 ? errno : ENOSPC;
    if (r > 0) cut(w, w.size);
    errno = e;
    return false;
}

}  // namespace

bool open(writer& w, const char* fname, const char* model)
{
    close(w);
    const int fd = ::open(fname, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    std::string head = std::string("Title: ") + fname +
                       "\nDate: unknown\nPlotname: Transient Analysis\nFlags: real\nCommand: ngspice vostrane.cm " +
                       model + "\nNo. Variables: 2\nNo. Points: ";
    const std::size_t count_at = head.size();
    head += std::string(count_width, ' ');
    head[count_at] = '0';
    head += "\nVariables:\n\t0\ttime\ttime\n\t1\tvout\tvoltage\nValues:\n";
    if (::write(fd, head.data(), head.size()) != ssize_t(head.size())) {
        const int e = errno ? errno : ENOSPC;
        ::close(fd);
        errno = e;
        return false;
    }
    w.fd = fd;
    w.size = (long long)(head.size());
    w.lines = 0;
    w.count_at = count_at;
    rlimit l{};
    if (::getrlimit(RLIMIT_FSIZE, &l) == 0 && l.rlim_cur != RLIM_INFINITY) w.limit = (long long)(l.rlim_cur);
    void* m = ::mmap(nullptr, head.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m != MAP_FAILED) {
        w.header = static_cast<char*>(m);
        w.mapped = head.size();
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        w.dev = st.st_dev;
        w.ino = st.st_ino;
        for (const auto& f : open_files())
            if (f.first == w.dev && f.second == w.ino) w.shared = true;
        open_files().push_back({w.dev, w.ino});
    }
    return true;
}

// "\t%.0f\t%.15e\t" of the index and the time, byte for byte as printf writes
// them, at `p`; returns the end.
char* start_line(char* p, char* end, double index, double time)
{
    *p++ = '\t';
    p = put_double(p, end, index, std::chars_format::fixed, 0);
    *p++ = '\t';
    p = put_double(p, end, time, std::chars_format::scientific, 15);
    *p++ = '\t';
    return p;
}

bool append(writer& w, double index, double time, double volts)
{
    char line[1024];  // room for any double in "%.0f"
    char* const end = line + sizeof line;
    char* p = start_line(line, end, index, time);
    p = put_double(p, end, volts, std::chars_format::scientific, 15);
    *p++ = '\n';
    return write_line(w, line, int(p - line));
}

bool append(writer& w, double index, double time, int state)
{
    char line[1024];
    char* const end = line + sizeof line;
    char* p = start_line(line, end, index, time);
    p = std::to_chars(p, end, state).ptr;
    *p++ = '\n';
    return write_line(w, line, int(p - line));
}

bool drop_last(writer& w, long long lines)
{
    if (lines <= 0) return true;
    if (w.fd < 0 || lines > w.lines) {
        errno = w.fd < 0 ? EBADF : EINVAL;
        return false;
    }
    // Back from the end to the newline that ends the last line kept: the
    // (lines + 1)-th from the end, as the last line ends with one too.
    long long newlines = 0, keep = -1;
    char buf[4096];
    for (long long end = w.size; end > 0 && keep < 0;) {
        const long long n = end < (long long)(sizeof buf) ? end : (long long)(sizeof buf);
        end -= n;
        if (::pread(w.fd, buf, std::size_t(n), end) != n) return false;
        for (long long i = n; i-- > 0;)
            if (buf[i] == '\n' && ++newlines == lines + 1) {
                keep = end + i + 1;
                break;
            }
    }
    if (keep < 0) {
        errno = EINVAL;
        return false;
    }
    if (!cut(w, keep)) return false;
    w.size = keep;
    w.lines -= lines;
    show_count(w);
    return true;
}

void close(writer& w)
{
    if (w.fd < 0) return;
    if (w.header) {
        ::munmap(w.header, w.mapped);
    } else {
        char field[count_width];
        count_field(field, w.lines);
        if (::pwrite(w.fd, field, count_width, off_t(w.count_at)) != count_width) {
            // A pipe or a device: the count stays as written at the start.
        }
    }
    ::close(w.fd);
    auto& files = open_files();
    for (auto it = files.begin(); it != files.end(); ++it)
        if (w.ino && it->first == w.dev && it->second == w.ino) {
            files.erase(it);
            break;
        }
    w = {};
}

}  // namespace vostrane::raw_file
