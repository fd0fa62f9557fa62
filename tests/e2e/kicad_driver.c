// SPDX-License-Identifier: BSD-3-Clause
/* Runs a KiCad netlist through ngspice's shared library with the calls KiCad 9's
 * simulator makes, in its order, where its window can't be run:
 *   kicad_driver LIBNGSPICE NETLIST
 * in the project's folder (the working directory, as eeschema's): at load
 * ngSpice_Init (spinit, then ./.spiceinit or the home one), "set noaskquit",
 * "set nomoremode" and an empty circuit; at Run the code-model input path
 * (the project's folder), the compatibility mode KiCad sets by default
 * ("set ngbehavior=ltpsa"), "remcirc", the netlist by ngSpice_Circ, "esave
 * none", "bg_run", and a wait for the background thread to end. What ngspice
 * prints from the Run on goes to standard output as KiCad's console shows it
 * (without the "stdout "/"stderr " prefix), what it prints before to
 * standard error. Exit status 0 when the run ended, 1 when the
 * library couldn't be used or the circuit wasn't loaded. */
#include <dlfcn.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef int send_char(char* text, int id, void* user);
typedef int send_stat(char* text, int id, void* user);
typedef int controlled_exit(int status, bool unload, bool quit, int id, void* user);
typedef int bg_thread_running(bool not_running, int id, void* user);
typedef int init_fn(send_char*, send_stat*, controlled_exit*, void*, void*, bg_thread_running*, void*);
typedef int command_fn(char*);
typedef int circ_fn(char**);
typedef bool running_fn(void);
typedef int input_path_fn(const char*);

static volatile int started, finished;
/* KiCad's console gets what ngspice prints from the Run on only: what it
 * prints at ngSpice_Init (spinit, .spiceinit, a code model library that
 * failed to load) reaches no console there; it goes to standard error here */
static volatile int attached;

static int on_char(char* text, int id, void* user)
{
    (void)id;
    (void)user;
    if (strncmp(text, "stdout ", 7) == 0 || strncmp(text, "stderr ", 7) == 0) text += 7;
    fprintf(attached ? stdout : stderr, "%s\n", text);
    fflush(attached ? stdout : stderr);
    return 0;
}

static int on_stat(char* text, int id, void* user)
{
    (void)text;
    (void)id;
    (void)user;
    return 0;
}

static int on_exit_(int status, bool unload, bool quit, int id, void* user)
{
    (void)status;
    (void)unload;
    (void)quit;
    (void)id;
    (void)user;
    return 0;
}

static int on_bg(bool not_running, int id, void* user)
{
    (void)id;
    (void)user;
    if (not_running)
        finished = 1;
    else
        started = 1;
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: kicad_driver LIBNGSPICE NETLIST\n");
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW);
    if (!lib) {
        fprintf(stderr, "kicad_driver: %s\n", dlerror());
        return 1;
    }
    init_fn* init = (init_fn*)dlsym(lib, "ngSpice_Init");
    command_fn* command = (command_fn*)dlsym(lib, "ngSpice_Command");
    circ_fn* circ = (circ_fn*)dlsym(lib, "ngSpice_Circ");
    running_fn* running = (running_fn*)dlsym(lib, "ngSpice_running");
    input_path_fn* input_path = (input_path_fn*)dlsym(lib, "ngCM_Input_Path");
    if (!init || !command || !circ || !running) {
        fprintf(stderr, "kicad_driver: %s lacks the functions KiCad calls\n", argv[1]);
        return 1;
    }

    /* what eeschema does when the simulator first needs ngspice */
    init(on_char, on_stat, on_exit_, NULL, NULL, on_bg, NULL);
    command("set noaskquit");
    command("set nomoremode");
    char* empty[] = {"*", ".end", NULL};
    circ(empty);

    /* Run: the netlist, line by line */
    FILE* f = fopen(argv[2], "r");
    if (!f) {
        perror(argv[2]);
        return 1;
    }
    size_t n = 0, cap = 64;
    char** lines = malloc(cap * sizeof *lines);
    char buf[65536];
    while (fgets(buf, sizeof buf, f)) {
        buf[strcspn(buf, "\r\n")] = 0;
        if (n + 1 >= cap) lines = realloc(lines, (cap *= 2) * sizeof *lines);
        lines[n++] = strdup(buf);
    }
    lines[n] = NULL;
    fclose(f);
    attached = 1;
    char cwd[4096];
    if (input_path && getcwd(cwd, sizeof cwd - 1)) input_path(strcat(cwd, "/"));
    command("set ngbehavior=ltpsa");
    command("remcirc");
    if (circ(lines) != 0) {
        fprintf(stderr, "kicad_driver: ngspice did not load the circuit\n");
        return 1;
    }
    command("echo Command: esave none");
    command("esave none");
    command("bg_run");
    /* the background thread's start and end, as KiCad's callback sees them */
    struct timespec tick = {0, 20 * 1000 * 1000};
    for (int i = 0; i < 500 && !started && !finished; i++) nanosleep(&tick, NULL);
    if (!started && !finished) {
        fprintf(stderr, "kicad_driver: bg_run started no simulation\n");
        return 1;
    }
    while (!finished || running()) nanosleep(&tick, NULL);
    return 0;
}
