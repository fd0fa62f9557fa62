// SPDX-License-Identifier: BSD-3-Clause
/* Reads a host's own code-model library the way a host-layout test needs it:
 *   layout_probe LIBRARY.cm
 * loads it (run under the host's own loader where the host brings its own C
 * library) and prints, for its first descriptor record with two parameters
 * or more, one "key value" line each:
 *   sizes OFFSET INSTANCE MODEL   the two size pointers and their ints
 *   load OFFSET                   the load entry point (the same pointer
 *                                 stands 56 bytes further on, as AC load)
 *   param_stride BYTES            112 or 192, from the parameter names
 *   defaults COUNT                112-byte entries: defaults of the first,
 *                                 whose array lies in the library
 *   klu N                         how many of the slots at 400, 408, 416
 *                                 hold code of the library
 * The first two fields of a descriptor are the same in every host: name and
 * description; counts and tables stand at the offsets of the shared head. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static uintptr_t lo, hi;     /* the library's loaded range */
static uintptr_t code_lo[4], code_hi[4]; /* its executable segments */
static int code_segments;

static int find_range(struct dl_phdr_info* info, size_t size, void* target)
{
    (void)size;
    uintptr_t a = 0, b = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* p = &info->dlpi_phdr[i];
        if (p->p_type != PT_LOAD) continue;
        uintptr_t s = info->dlpi_addr + p->p_vaddr, e = s + p->p_memsz;
        if (!a || s < a) a = s;
        if (e > b) b = e;
    }
    if ((uintptr_t)target < a || (uintptr_t)target >= b) return 0;
    lo = a;
    hi = b;
    for (int i = 0; i < info->dlpi_phnum && code_segments < 4; ++i) {
        const ElfW(Phdr)* p = &info->dlpi_phdr[i];
        if (p->p_type != PT_LOAD || !(p->p_flags & PF_X)) continue;
        code_lo[code_segments] = info->dlpi_addr + p->p_vaddr;
        code_hi[code_segments++] = info->dlpi_addr + p->p_vaddr + p->p_memsz;
    }
    return 1;
}

static int inside(const void* p, size_t n) { return (uintptr_t)p >= lo && (uintptr_t)p + n <= hi; }
static int is_code(const void* p)
{
    for (int i = 0; i < code_segments; ++i)
        if ((uintptr_t)p >= code_lo[i] && (uintptr_t)p < code_hi[i]) return 1;
    return 0;
}

static const void* ptr_at(const unsigned char* base, size_t off)
{
    const void* v;
    memcpy(&v, base + off, sizeof v);
    return v;
}
static int int_at(const unsigned char* base, size_t off)
{
    int v;
    memcpy(&v, base + off, sizeof v);
    return v;
}

static int same_name(const char* a, const char* b)
{
    for (size_t j = 0;; ++j) {
        if (!inside(a + j, 1) || !inside(b + j, 1) || a[j] != b[j]) return 0;
        if (!a[j]) return 1;
    }
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY.cm\n", argv[0]);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "%s: %s\n", argv[0], dlerror());
        return 1;
    }
    unsigned char** (*devs)(void) = (unsigned char** (*)(void))dlsym(lib, "CMdevs");
    int* (*num)(void) = (int* (*)(void))dlsym(lib, "CMdevNum");
    if (!devs || !num) {
        fprintf(stderr, "%s: %s is no code-model library\n", argv[0], argv[1]);
        return 1;
    }
    dl_iterate_phdr(find_range, (void*)devs);
    const unsigned char* d = NULL;
    for (int i = 0; i < *num() && !d; ++i)
        if (int_at(devs()[i], 96) >= 2) d = devs()[i];
    if (!d) {
        fprintf(stderr, "%s: no model with two parameters\n", argv[0]);
        return 1;
    }

    for (size_t off = 352; off + 8 < 448; off += 8) {
        const int* a = ptr_at(d, off);
        const int* b = ptr_at(d, off + 8);
        if (inside(a, 4) && inside(b, 4) && *a >= 32 && *a < 1024 && *b >= 16 && *b < 1024 && *a != *b) {
            printf("sizes %zu %d %d\n", off, *a, *b);
            break;
        }
    }
    for (size_t off = 136; off + 56 < 424; off += 8) {
        const void* p = ptr_at(d, off);
        if (p && p == ptr_at(d, off + 56) && p != ptr_at(d, off + 8)) {
            printf("load %zu\n", off);
            break;
        }
    }
    const int np = int_at(d, 96);
    const unsigned char* table = ptr_at(d, 104);
    const unsigned char* kw = ptr_at(d, 64);
    const int nkw = *(const int*)ptr_at(d, 56);
    const int n = np < nkw ? np : nkw;
    const int strides[] = {112, 192};
    for (int s = 0; s < 2; ++s) {
        int fits = 1;
        for (int i = 0; i < n && fits; ++i) {
            const unsigned char* e = table + (size_t)i * strides[s];
            const unsigned char* k = kw + (size_t)i * 24;
            fits = inside(e, 8) && inside(k, 8) && same_name(ptr_at(e, 0), ptr_at(k, 0));
        }
        if (fits) printf("param_stride %d\n", strides[s]);
    }
    if (inside(ptr_at(table, 24), 16)) printf("defaults %d\n", int_at(table, 20));
    int klu = 0;
    for (size_t off = 400; off <= 416; off += 8) klu += is_code(ptr_at(d, off));
    printf("klu %d\n", klu);
    return 0;
}
