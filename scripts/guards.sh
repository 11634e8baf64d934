#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The guard rails, each a stage that prints its time: licence lines, formatting, clang-tidy,
# warnings as errors
# with Clang and with GCC, every test under AddressSanitizer and UndefinedBehaviorSanitizer, and
# each fuzz target for a bounded time. Every stage runs; the script fails when any one did.
#
#   scripts/guards.sh [STAGE...]    spdx format clang tidy gcc sanitize fuzz; all by default
#
# GUARDS_BUILD: where the build trees go (build-guards/ here); FUZZ_SECONDS: each fuzz target's
# time (60). The tools come from scripts/guard-packages.txt (scripts/deps.sh installs a list).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${GUARDS_BUILD:-$root/build-guards}
fuzz_seconds=${FUZZ_SECONDS:-60}
jobs=$(nproc)
folders=(exposure port libport desktops window program tests bench)
fuzz_targets=(modetext portsfile)

# The project's own C and C++ files, committed or new, never a build tree's.
sources() {
    git ls-files --cached --others --exclude-standard -- "${folders[@]}" |
        grep -E '\.(c|cc|cpp|h|hpp)$' |
        grep -vE '(^|/)(build[^/]*|CMakeFiles|[^/]*_autogen)/' || true
}

# The files of a check still listed in scripts/guards-pending.txt.
pending() {
    sed -n "s/^$1[[:space:]]\{1,\}//p" scripts/guards-pending.txt
}

without_pending() {
    grep -vxF -f <(pending "$1") || true
}

configure_and_build() {
    local source=$1 dir=$2 compiler=$3
    shift 3
    local cc=gcc cxx=g++
    [ "$compiler" = clang ] && cc=clang cxx=clang++
    CC=$cc CXX=$cxx cmake -S "$source" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "$@" >"$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log"; return 1; }
    cmake --build "$dir" -j "$jobs"
}

# The program's tree, warnings as errors; then bench/, a CMake project of its own (bench/run.sh
# builds it), with the program's warnings as errors too.
build_both() {
    local name=$1 compiler=$2
    shift 2
    configure_and_build "$root" "$out/$name" "$compiler" -DPALVRIN_WERROR=ON "$@" &&
        configure_and_build "$root/bench" "$out/$name-bench" "$compiler" \
            -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
            "-DCMAKE_C_FLAGS=-Wall -Wextra -Wpedantic -Wconversion -Werror" \
            "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wpedantic -Wconversion -Wnon-virtual-dtor -Werror"
}

# Every source, script and build file says its licence on its first line (after a shebang):
# C and C++, Python, shell, CMake, the linker's version script, debian/'s rules and control, the
# package lists. Data (images, the menu entry, records, fuzz seeds) is left alone.
licensed_files() {
    git ls-files --cached --others --exclude-standard |
        grep -vE '(^|/)(build[^/]*|CMakeFiles)/' |
        grep -E '\.(c|cc|cpp|h|hpp|in|py|sh|cmake|map)$|(^|/)CMakeLists\.txt$|^debian/(rules|control)$|^scripts/[^/]*packages\.txt$' ||
        true
}

stage_spdx() {
    local files f first missing=()
    mapfile -t files < <(licensed_files)
    for f in "${files[@]}"; do
        first=$(head -n 2 "$f" | grep -v '^#!' | head -n 1)
        [[ $first =~ ^(#|//|/\*)\ SPDX-License-Identifier:\ GPL-3\.0-or-later ]] ||
            missing+=("$f")
    done
    echo "SPDX lines: ${#files[@]} files, $((${#files[@]} - ${#missing[@]})) with one"
    [ ${#missing[@]} -eq 0 ] || { printf '    no licence line: %s\n' "${missing[@]}"; return 1; }
}

stage_format() {
    local files
    mapfile -t files < <(sources | without_pending format)
    echo "clang-format: ${#files[@]} files"
    clang-format --dry-run -Werror "${files[@]}"
}

# Also builds the fuzz targets, and gives clang-tidy its compilation databases.
stage_clang() {
    build_both clang clang -DPALVRIN_FUZZ=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
}

stage_tidy() {
    local files patterns=() failed=0
    mapfile -t files < <(sources | grep -vE '\.(h|hpp)$' | without_pending tidy)
    for f in "${files[@]}"; do
        patterns+=("^$(printf '%s' "$root/$f" | sed 's/[][\.*^$()+?{}|]/\\&/g')\$")
    done
    echo "clang-tidy: ${#files[@]} files, the headers they include from ${folders[*]}"
    local header_filter="^$root/($(IFS='|' && echo "${folders[*]}"))/"
    for build in "$out/clang" "$out/clang-bench"; do
        [ -f "$build/compile_commands.json" ] ||
            { echo "no $build/compile_commands.json: the clang stage did not configure"; return 1; }
        # Only the findings: not each command line, nor the counts of what was left out.
        run-clang-tidy -p "$build" -quiet -j "$jobs" -header-filter="$header_filter" \
            "${patterns[@]}" 2>&1 |
            sed 's/\x1b\[[0-9;]*m//g' |
            grep -vE '^(/usr/\S*)?clang-tidy(-[0-9]+)? |^[0-9]+ warnings? (and [0-9]+ errors? )?generated|^Suppressed [0-9]+ warnings|^Use -header-filter|^Use -system-headers'
        [ "${PIPESTATUS[0]}" -eq 0 ] || failed=1
    done
    # A source in no database was checked by nothing: say so, so that it is not taken as clean.
    local unchecked
    unchecked=$(for f in "${files[@]}"; do
        grep -qF "\"$root/$f\"" "$out/clang/compile_commands.json" \
            "$out/clang-bench/compile_commands.json" || echo "    $f"
    done)
    [ -z "$unchecked" ] || printf 'clang-tidy: not built, so not checked:\n%s\n' "$unchecked"
    return $failed
}

stage_gcc() {
    build_both gcc gcc
}

# The tests as scripts/test.sh runs them, one at a time. Two labels are left out: realdriver,
# whose guest has no sanitizer runtime, and package, whose checks are of a release build (a
# sanitizer build names its own tree and needs the runtime). Clang, because GCC's runtime is a
# shared library whose dlopen would not search the program's run path for the serial library.
stage_sanitize() {
    configure_and_build "$root" "$out/sanitize" clang -DPALVRIN_WERROR=ON -DPALVRIN_SANITIZE=ON &&
        ctest --test-dir "$out/sanitize" --output-on-failure -LE 'realdriver|package'
}

stage_fuzz() {
    local failed=0
    for target in "${fuzz_targets[@]}"; do
        local fuzzer=$out/clang/tests/fuzz/fuzz_$target work=$out/fuzz/$target
        [ -x "$fuzzer" ] || { echo "no $fuzzer: the clang stage did not build it"; return 1; }
        # New inputs go to a corpus of the build's; the seeds in the tree are only read.
        mkdir -p "$work/corpus" "$work/findings"
        local start=$SECONDS
        if "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -print_final_stats=1 \
            -dict="tests/fuzz/$target.dict" -artifact_prefix="$work/findings/" \
            "$work/corpus" "tests/fuzz/corpus/$target" >"$work.log" 2>&1; then
            echo "fuzz_$target: no finding in $((SECONDS - start)) s," \
                "$(grep -m1 -oE 'stat::number_of_executed_units: *[0-9]+' "$work.log" |
                    grep -oE '[0-9]+$') runs"
        else
            # The report from its first line on, else the end of the log.
            sed -n '/==ERROR\|== ERROR\|property does not hold\|runtime error/,$p' "$work.log" |
                head -n 80 | grep . || tail -n 60 "$work.log"
            echo "fuzz_$target: FINDING, the input is in $work/findings/ (log: $work.log)"
            failed=1
        fi
    done
    return $failed
}

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(spdx format clang tidy gcc sanitize fuzz)
mkdir -p "$out"
summary=()
failures=0
started=$SECONDS
for name in "${stages[@]}"; do
    declare -F "stage_$name" >/dev/null || { echo "guards.sh: no stage $name" >&2; exit 2; }
    echo "=== $name"
    start=$SECONDS
    if "stage_$name"; then result=passed; else result=FAILED failures=$((failures + 1)); fi
    line=$(printf '%-9s %-6s %5d s' "$name" "$result" $((SECONDS - start)))
    echo "=== $line"
    summary+=("$line")
done
echo "=== guards, $((SECONDS - started)) s in all:"
printf '    %s\n' "${summary[@]}"
[ "$failures" -eq 0 ]
