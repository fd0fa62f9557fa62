#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Sets up this machine and runs every test: the normal build (unit tests under
# every known host's records, compared with each release's own code models,
# and the end-to-end tests in the system's ngspice), the end-to-end suite in
# every other ngspice release in the host cache (program and libngspice), a
# build under AddressSanitizer and UndefinedBehaviorSanitizer, and the library
# built for the 32-bit host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

step() { echo; echo "=== $* (at ${SECONDS} s)"; }

step "the other ngspice releases, from Debian's suites and the prebuilt trees (cached in ${VOSTRANE_HOSTS:-~/.cache/vostrane/hosts})"
bash scripts/hosts.sh

step "the schematic editors whose netlisters the tests run (cached in ${VOSTRANE_EDITORS:-~/.cache/vostrane/editors})"
bash scripts/editors.sh

step "build and test (every ngspice host; end-to-end in the system's)"
cmake -S . -B build -DVOSTRANE_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

step "end-to-end suite in every ngspice release of the cache, program and libngspice (whole, or short where a release is the same host as one run whole)"
bash scripts/e2e-hosts.sh build

step "build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DVOSTRANE_WERROR=ON -DVOSTRANE_SANITIZE=address,undefined -DVOSTRANE_E2E=OFF
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

step "build and test the library for the 32-bit host"
cmake -S . -B build-m32 -DVOSTRANE_WERROR=ON -DVOSTRANE_HOST=xspice32 -DVOSTRANE_TOOL=OFF -DVOSTRANE_E2E=OFF \
  -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32
cmake --build build-m32 -j "$jobs"
ctest --test-dir build-m32 --output-on-failure -j "$jobs"

step "the library built for 64-bit Windows: its unit tests under wine (ngspice 45.2's records), the end-to-end suite's short set in ngspice 45.2 and 42 for Windows, program and ngspice.dll (the rest: scripts/e2e-hosts-win.sh by hand)"
bash scripts/hosts-win.sh 42 45.2
export WINEPREFIX=${VOSTRANE_WINHOSTS:-$HOME/.cache/vostrane/windows}/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# At most four programs under wine at once: at 14 and 15 a process now and then failed to start
# (CreateProcessW under wine, or wine itself exiting at once with no output); never seen at 2 or 4.
wine_jobs=$(( jobs < 4 ? jobs : 4 ))
wineserver -p >/dev/null 2>&1 </dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT   # a run that stops early leaves no server for the next
wine cmd.exe /c exit >/dev/null 2>&1 </dev/null || true  # wine's services, holding no test's pipe
cmake -S . -B build-win64 --toolchain cmake/mingw-w64-x86_64.cmake -DVOSTRANE_WERROR=ON -DVOSTRANE_TOOL=OFF -DVOSTRANE_E2E=OFF
cmake --build build-win64 -j "$jobs" --target vostrane vostrane_tests ngshared_driver vostrane_one_host
ctest --test-dir build-win64 --output-on-failure -j "$wine_jobs" -LE symbols -R '^(45\.2/|vostrane_)'
JOBS=$wine_jobs VOSTRANE_WIN_HELD=test_sigma_delta bash scripts/e2e-hosts-win.sh build-win64 45.2:short 42:short
step "korvel and sdfig for 64-bit Windows: their suites under wine, their output against Linux's, the Windows zip tried in 45.2 for Windows"
JOBS=$wine_jobs bash scripts/test-win64-tools.sh build
wineserver -k 2>/dev/null || true

step "fuzz korvel's reader against the C library's scanf (bounded run, clang with libFuzzer)"
CC=clang CXX=clang++ cmake -S . -B build-korvel-fuzz -DKORVEL_FUZZ=ON -DVOSTRANE_E2E=OFF -DVOSTRANE_WERROR=ON \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined
cmake --build build-korvel-fuzz --target korvel_reader_fuzz -j "$jobs"
ctest --test-dir build-korvel-fuzz -L fuzz --output-on-failure

step "the Debian package: built as Debian builds it, checked by lintian (scripts/build-deb.sh)"
bash scripts/build-deb.sh build-deb
echo; echo "=== all done in ${SECONDS} s"
