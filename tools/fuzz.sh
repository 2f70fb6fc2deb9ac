#!/usr/bin/env bash
# Builds the loading fuzzer with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time.
#
#   tools/fuzz.sh [seconds]      (default 60)
#
# The seed corpus is tests/fuzz/corpus; new inputs go to build/fuzz/corpus,
# crashes to build/fuzz/ (add each one to the corpus as a regression case).
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
segundos=${1:-60}
"$raiz/tools/requisitos.sh" clang libclang-rt-14-dev
salida=$raiz/build/fuzz
mkdir -p "$salida/corpus"
opciones=(-std=c++20 -O1 -g -ffp-contract=off -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
    -I"$raiz")
# The reader's AVX-512 window is built with its own instructions, as in CMakeLists.txt.
clang++ "${opciones[@]}" -mavx512f -mavx512vl -mavx512dq -mavx512bw -mavx512vbmi -mavx512vbmi2 \
    -c "$raiz/run/ventana_avx512.cpp" -o "$salida/ventana_avx512.o"
clang++ "${opciones[@]}" -fsanitize=fuzzer "$raiz/tests/fuzz/carga_fuzz.cpp" "$raiz/run/carga.cpp" \
    "$raiz/run/conversion.cpp" "$raiz/run/lector.cpp" "$raiz/run/lector_por_piezas.cpp" "$raiz/run/lector_literal.cpp" \
    "$raiz/common/hilos_uno.cpp" "$raiz/common/tablas.cpp" "$raiz/common/reserva.cpp" "$raiz/common/cpu.cpp" \
    "$salida/ventana_avx512.o" -o "$salida/carga_fuzz"
cd "$salida"
./carga_fuzz -max_total_time="$segundos" -max_len=70000 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$salida/" corpus "$raiz/tests/fuzz/corpus"
