#!/usr/bin/env bash
# Runs a small complete run of vecpal_s under valgrind's memcheck and fails on
# any memory error or leak of the program's own.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
"$raiz/tools/requisitos.sh" valgrind
cd "$raiz"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset release >/dev/null
cmake --build --preset release --target vecpal_s vecpal_gen >/dev/null
dir=$(mktemp -d "${TMPDIR:-/tmp}/vecpal_valgrind.XXXXXX")
trap 'rm -rf "$dir"' EXIT
build/release/vecpal_gen 300 11 8 "$dir/v.txt" "$dir/c.txt"
cd "$dir"
valgrind --tool=memcheck --error-exitcode=1 --leak-check=full --show-leak-kinds=all \
    --errors-for-leak-kinds=all --track-origins=yes \
    "$raiz/build/release/vecpal_s" v.txt c.txt > salida
tail -n 4 salida
echo "valgrind: no error, no leak"
