// SPDX-License-Identifier: BSD-3-Clause
/* Runs a netlist through ngspice's shared library, the way KiCad and xschem
 * use it:
 *   ngshared_driver LIBNGSPICE CIRCUIT [COMMANDS]
 * loads LIBNGSPICE with dlopen (on Windows as KiCad does: LoadLibraryExA of
 * a path with backslashes and LOAD_WITH_ALTERED_SEARCH_PATH, so that the
 * DLLs beside it are found), initialises it with callbacks (spinit and
 * .spiceinit are read then, so code models load as in the program), sources
 * CIRCUIT, whose .control section runs, and prints what ngspice prints:
 * its "stdout ..." lines on standard output, "stderr ..." on standard error.
 * Then, as a Python front end drives it, each line of the file COMMANDS is
 * one ngSpice_Command ("destroy all", "source a.cir", "run"); a line
 * "#descriptors" prints "descriptors: N", the files the process has open;
 * "#sleep MS" waits MS milliseconds (a front end between bg_run and bg_halt);
 * "#wait" waits until ngspice's background thread has ended.
 * Exit status: what ngspice hands its exit callback (quit), or 1 when the
 * library reported an error ("Error" on standard error) and the circuit
 * never ran, as ngspice -b does. */
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#endif
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The shared library's interface, as its manual documents it. */
typedef int send_char(char* text, int id, void* user);
typedef int send_stat(char* text, int id, void* user);
typedef int controlled_exit(int status, bool unload, bool quit, int id, void* user);
typedef int send_data(void* values, int count, int id, void* user);
typedef int send_init_data(void* vectors, int id, void* user);
typedef int bg_thread_running(bool not_running, int id, void* user);
typedef int init_fn(send_char*, send_stat*, controlled_exit*, send_data*, send_init_data*,
                    bg_thread_running*, void*);
typedef int command_fn(char*);

static int exit_status = -1;
static bool errors;

static int on_char(char* text, int id, void* user)
{
    (void)id;
    (void)user;
    if (strncmp(text, "stderr ", 7) == 0) {
        if (strstr(text + 7, "rror")) errors = true;
        fprintf(stderr, "%s\n", text + 7);
    } else {
        printf("%s\n", strncmp(text, "stdout ", 7) == 0 ? text + 7 : text);
    }
    return 0;
}
static int on_stat(char* text, int id, void* user)
{
    (void)text;
    (void)id;
    (void)user;
    return 0;
}
static int on_quit(int status, bool unload, bool quit, int id, void* user)
{
    (void)unload;
    (void)quit;
    (void)id;
    (void)user;
    exit_status = status;
    return 0;
}
/* Whether ngspice's background thread (bg_run) runs, as it reports it. */
static volatile bool background;

static int on_running(bool not_running, int id, void* user)
{
    background = !not_running;
    (void)id;
    (void)user;
    return 0;
}

static int open_descriptors(void)
{
#if defined(_WIN32)
    /* The C runtime's descriptors, which the code models' files are. */
    int n = 0;
    for (int fd = 0; fd < 2048; ++fd) n += _get_osfhandle(fd) != -1;
    return n;
#else
    DIR* d = opendir("/proc/self/fd");
    int n = 0;
    if (!d) return -1;
    for (struct dirent* e; (e = readdir(d));)
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1; /* the directory's own */
#endif
}

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: %s LIBNGSPICE CIRCUIT [COMMANDS]\n", argv[0]);
        return 2;
    }
#if defined(_WIN32)
    HMODULE lib = LoadLibraryExA(argv[1], NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!lib) {
        fprintf(stderr, "%s: can't load %s: error %lu\n", argv[0], argv[1], (unsigned long)GetLastError());
        return 2;
    }
    init_fn* init = (init_fn*)(void (*)(void))GetProcAddress(lib, "ngSpice_Init");
    command_fn* command = (command_fn*)(void (*)(void))GetProcAddress(lib, "ngSpice_Command");
#else
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
    if (!lib) {
        fprintf(stderr, "%s: %s\n", argv[0], dlerror());
        return 2;
    }
    init_fn* init = (init_fn*)dlsym(lib, "ngSpice_Init");
    command_fn* command = (command_fn*)dlsym(lib, "ngSpice_Command");
#endif
    if (!init || !command) {
        fprintf(stderr, "%s: %s is not ngspice's shared library\n", argv[0], argv[1]);
        return 2;
    }
    init(on_char, on_stat, on_quit, NULL, NULL, on_running, NULL);
    char source[4096];
    snprintf(source, sizeof source, "source %s", argv[2]);
    command(source);
    if (argc == 4) {
        FILE* commands = fopen(argv[3], "r");
        if (!commands) {
            perror(argv[3]);
            return 2;
        }
        char line[4096];
        while (exit_status < 0 && fgets(line, sizeof line, commands)) {
            line[strcspn(line, "\n")] = 0;
            if (strcmp(line, "#descriptors") == 0) {
                printf("descriptors: %d\n", open_descriptors());
                fflush(stdout);
            } else if (strncmp(line, "#sleep ", 7) == 0) {
                const long ms = atol(line + 7);
                const struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
                nanosleep(&t, NULL);
            } else if (strcmp(line, "#wait") == 0) {
                /* Until the background thread has ended (at most 10 minutes). */
                const struct timespec t = {0, 10000000L};
                for (int k = 0; background && k < 60000; ++k) nanosleep(&t, NULL);
            } else if (line[0]) {
                command(line);
            }
        }
        fclose(commands);
    }
    fflush(stdout);
    fflush(stderr);
    if (exit_status >= 0) return exit_status;
    return errors ? 1 : 0;
}
