#!/usr/bin/env bash
# One entry point for a fresh Debian machine; run it from any folder.
set -euo pipefail

usage() {
    cat <<'EOF'
usage: run.sh demo [devices.list]
         install what is missing, build the device host, the drivers and the diagnosis
         program, serve the devices of the list (default: the drivers' demo devices) on a
         socket of this user's and start the diagnosis program on them; without the
         diagnosis program the host serves until Ctrl-C; a relative list path is taken
         from the folder run.sh was started in
       run.sh demo --remove|--driver-dir ... [devices.list]
         with vanqhost options: boot the list once and print what the drivers published
       run.sh test
         install what is missing, build and run every test: the optimised build with warnings
         as errors (benchmark smoke runs), every test program under AddressSanitizer+UBSan
         with a bounded fuzzing run of the drivers, and the concurrency tests' programs under
         ThreadSanitizer; each stage's wall time is printed
JOBS=n limits parallel build and test jobs (default: all processors). FUZZ_SECONDS (default
60) and FUZZ_SEED (default 1) bound and seed the fuzzing run. ccache, when installed, caches
the compiles (CCACHE_DISABLE=1 turns it off).
EOF
}

# vanqhost reads list paths from the caller's folder; builds run in the source folder.
caller_dir=$PWD
cd "$(dirname "$0")"

PACKAGES=(cmake ninja-build g++ ccache mold libgtest-dev libbenchmark-dev qt6-base-dev fonts-ipafont-gothic xvfb xauth)
JOBS=${JOBS:-$(nproc)}

install_missing() {
    if ! command -v dpkg-query >/dev/null; then
        echo "run.sh: not a Debian system; make sure these are installed: ${PACKAGES[*]}" >&2
        return
    fi
    local missing=() package
    for package in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null; then
            sudo=(sudo)
        else
            echo "run.sh: missing packages: ${missing[*]}; install them as root and run again" >&2
            exit 1
        fi
    fi
    echo "run.sh: installing ${missing[*]}"
    "${sudo[@]}" apt-get update
    "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

# The seeded fuzz loop over both drivers in the sanitizer build, for a bounded time; a failure's
# input is kept under build/asan/fuzz-crashes.
fuzz_briefly() {
    build/asan/Fuzz/vanq_fuzz --seconds "${FUZZ_SECONDS:-60}" --seed "${FUZZ_SEED:-1}" --corpus Fuzz/corpus \
        --crashes build/asan/fuzz-crashes
}

# The compiler cache, when installed: the precompiled test headers are only cached with this
# sloppiness, and clones in other folders share entries through relative paths.
launcher=()
if command -v ccache >/dev/null; then
    launcher=("-DCMAKE_CXX_COMPILER_LAUNCHER=env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;CCACHE_BASEDIR=$PWD;CCACHE_NOHASHDIR=1;ccache"
              "-DCMAKE_C_COMPILER_LAUNCHER=env;CCACHE_BASEDIR=$PWD;CCACHE_NOHASHDIR=1;ccache")
fi

# build PRESET [TARGET...]: every target when none is named.
build() {
    local preset=$1
    shift
    local targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    cmake --preset "$preset" "${launcher[@]}" && cmake --build --preset "$preset" -j "$JOBS" "${targets[@]}"
}

# stage NAME COMMAND...: runs one stage of the test run and prints its wall time at its end.
stage_names=()
stage_seconds=()
stage() {
    local name=$1 start=$SECONDS status=0
    shift
    echo "run.sh: === $name ==="
    "$@" || status=$?
    local took=$((SECONDS - start))
    stage_names+=("$name")
    stage_seconds+=("$took")
    printf 'run.sh: %s took %dm%02ds%s\n' "$name" $((took / 60)) $((took % 60)) "$([ $status -eq 0 ] || echo ", FAILED")"
    return $status
}

# A failed test stage's tests, named again at the end of the run with their failure lines, so the
# tail of a long log still says what failed and why. A program that is not a GoogleTest program
# (a benchmark smoke, a script check) prints no failure lines of that kind: its last output lines
# are shown instead.
failure_recap() {
    local dir=build/$1 list
    list=$dir/Testing/Temporary/LastTestsFailed.log
    [ -s "$list" ] || return 0
    echo "run.sh: $1 tests that failed:"
    sed 's/^[0-9]*:/run.sh:   /' "$list"
    awk -v failed="$list" -v last=20 '
        BEGIN { while ((getline line < failed) > 0) { sub(/^[0-9]+:/, "", line); want[line] = 1 } }
        /^[0-9]+\/[0-9]+ Test: / {
            name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); keep = (name in want); shown = 0
            output = 0; lines = 0; googletest = 0; after = 0; next
        }
        !keep { next }
        /^Output:$/ { output = 1; getline; next }   # the rule of dashes after it
        output && /^<end of output>$/ {
            output = 0
            if (googletest || lines == 0) next
            print "run.sh: --- " name " (its last output lines)"
            for (i = lines > last ? lines - last : 0; i < lines; ++i) print "run.sh:     " tail[i % last]
            next
        }
        output {
            tail[lines++ % last] = $0
            if (/^\[(==========|----------| RUN      )\] /) googletest = 1
        }
        # A failure line, the lines of its message after it (up to the next test line), and
        # what the host or the sanitizer said.
        /(: Failure|ERROR: |runtime error|WARNING: ThreadSanitizer|Timeout|Exception|^vanqhost: )/ ||
        (after > 0 && !/^\[/) {
            if (shown == 0) print "run.sh: --- " name
            if (shown++ < 60) print "run.sh:     " $0
            after = /: Failure/ ? 6 : after - 1
            next
        }
        { after = 0 }' "$dir/Testing/Temporary/LastTest.log"
}

# Each stage's wall time and share of the whole run.
stage_summary() {
    local total=$((SECONDS - run_start)) i
    echo "run.sh: stage times (wall):"
    for i in "${!stage_names[@]}"; do
        printf 'run.sh:   %-12s %3dm%02ds %3d%%\n' "${stage_names[$i]}" $((stage_seconds[i] / 60)) $((stage_seconds[i] % 60)) \
            $((total > 0 ? 100 * stage_seconds[i] / total : 0))
    done
    printf 'run.sh:   %-12s %3dm%02ds\n' total $((total / 60)) $((total % 60))
}

case "${1:-}" in
demo)
    shift
    install_missing
    host=$PWD/build/plain/Platform/Host/vanqhost
    if [ "${1:-}" != "" ] && [ "${1:0:1}" = "-" ]; then
        build plain vanqhost   # the tool and the driver modules it boots, no tests
        cd "$caller_dir"
        exec "$host" "$@"
    fi
    # The diagnosis program joins when this checkout has it.
    diag=
    if [ -d Diagnosis/VanqDiag ]; then
        build plain vanqhost VanqDiag vanq_api
        diag=$PWD/build/plain/bin/VanqDiag
    else
        build plain vanqhost vanq_api
    fi
    cd "$caller_dir"
    socket=${XDG_RUNTIME_DIR:-/tmp}/vanq-$(id -u)/host.sock
    ready=$(mktemp)
    "$host" --serve "$socket" --end-with-parent "$@" >"$ready" &
    host_pid=$!
    trap 'kill -TERM $host_pid 2>/dev/null; wait $host_pid; rm -f "$ready"' EXIT
    until grep -q '^vanqhost: serving' "$ready"; do
        if ! kill -0 $host_pid 2>/dev/null; then
            cat "$ready"
            trap - EXIT
            wait $host_pid
            exit $?
        fi
        sleep 0.1
    done
    cat "$ready"
    if [ -n "$diag" ] && [ -x "$diag" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        diag_status=0
        VANQ_HOST=$socket "$diag" || diag_status=$?
        # The program has ended: the host stops in order and its report is shown, as after Ctrl-C.
        kill -TERM $host_pid 2>/dev/null
        status=0
        wait $host_pid || status=$?
        trap - EXIT
        sed -n '/^Stopping/,$p' "$ready"
        rm -f "$ready"
        [ $diag_status -eq 0 ] || exit $diag_status
        exit $status
    else
        if [ -n "$diag" ]; then
            echo "run.sh: no display for the diagnosis program; the host serves until Ctrl-C."
        else
            echo "run.sh: the diagnosis program is not part of this checkout; the host serves until Ctrl-C."
        fi
        echo "run.sh: programs started with VANQ_HOST=$socket share its devices."
        # Ctrl-C stops the host in order; the script waits for its report and exit code.
        trap 'kill -TERM $host_pid 2>/dev/null' INT TERM
        status=0
        wait $host_pid || status=$?
        while kill -0 $host_pid 2>/dev/null; do wait $host_pid || status=$?; done
        trap - EXIT
        sed -n '/^Stopping/,$p' "$ready"
        rm -f "$ready"
        exit $status
    fi
    ;;
test)
    run_start=$SECONDS
    stage install install_missing
    # Each build runs what only it finds. plain: the optimised build of everything with warnings
    # as errors, the benchmarks' short runs and the tests whose checks a sanitizer takes over.
    # asan: every test program whole, in one process (a test that leaves the process changed
    # fails another there; a sanitized process's start-up cost more than most tests), the
    # programs that must run a test a process that way, and the fuzz loop's minute. tsan: the
    # programs of the tests labelled concurrency, whole. Every preset runs even when an earlier
    # one fails, so one run shows all that is wrong.
    failed=()
    for preset in plain asan tsan; do
        # The sanitizer builds make only what their stages run: the test programs with what
        # their tests start, and in asan the fuzz loop (no dialog program's tests build under
        # ThreadSanitizer, so neither do those programs there).
        targets=()
        [ "$preset" != asan ] || targets=(vanq_test_programs vanq_fuzz)
        [ "$preset" != tsan ] || targets=(vanq_test_programs)
        if stage "$preset build" build "$preset" "${targets[@]}"; then
            stage "$preset tests" ctest --preset "ci-$preset" -j "$JOBS" || failed+=("$preset tests")
            if [ "$preset" = asan ]; then
                stage "asan fuzz" fuzz_briefly || failed+=("asan fuzz")
            fi
        else
            failed+=("$preset build")
        fi
    done
    stage_summary
    for preset in plain asan tsan; do
        case " ${failed[*]} " in *" $preset tests "*) failure_recap "$preset" ;; esac
    done
    if [ ${#failed[@]} -ne 0 ]; then
        echo "run.sh: FAILED in: $(IFS=,; echo "${failed[*]}" | sed 's/,/, /g')" >&2
        exit 1
    fi
    echo "run.sh: all tests passed (plain, asan, tsan)"
    ;;
-h|--help)
    usage
    ;;
*)
    if [ -n "${1:-}" ]; then echo "run.sh: unknown command '$1'" >&2; fi
    usage >&2
    exit 2
    ;;
esac
