#!/usr/bin/env bash
# Runs vecpal_p under ThreadSanitizer on small runs with 2, 3 and 8 threads:
# built with clang and LLVM's OpenMP runtime, whose Archer tool tells the
# sanitizer about OpenMP's own synchronisation (GCC's libgomp cannot), and
# fails on any data race report.
#
#   tools/hilos.sh
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
"$raiz/tools/requisitos.sh" --programa clang-14 libomp-14-dev
cd "$raiz"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset hilos >/dev/null
cmake --build --preset hilos >/dev/null
dir=$(mktemp -d "${TMPDIR:-/tmp}/vecpal_hilos.XXXXXX")
trap 'rm -rf "$dir"' EXIT
# Unequal groups, so that the largest groups are shared among all the
# threads (one of them holds more pairs than the threads that can run at
# once would each take, even on two processors): 1,200 elements around 2
# centres, 300 around 20.
build/hilos/vecpal_gen 1200 13 2 "$dir/a_v.txt" "$dir/a_c.txt"
build/hilos/vecpal_gen 300 14 20 "$dir/b_v.txt" "$dir/b_c.txt"
{ echo 1500; tail -n +2 "$dir/a_v.txt"; tail -n +2 "$dir/b_v.txt"; } > "$dir/v.txt"
cat "$dir/a_c.txt" "$dir/b_c.txt" > "$dir/c.txt"
archer=$(clang++-14 -print-file-name=libarcher.so)
for hilos in 2 3 8; do
    (cd "$dir" && OMP_NUM_THREADS=$hilos OMP_TOOL_LIBRARIES="$archer" \
        TSAN_OPTIONS="halt_on_error=1 exitcode=66 ignore_noninstrumented_modules=1" \
        "$raiz/build/hilos/vecpal_p" v.txt c.txt > salida)
    tail -n 1 "$dir/salida"
done
echo "ThreadSanitizer: no data race with 2, 3 and 8 threads"
