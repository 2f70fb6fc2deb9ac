#!/usr/bin/env bash
# Builds vecpal_s and runs the whole test suite: on the release build (the
# complete runs on the literal program too), under AddressSanitizer and
# UndefinedBehaviorSanitizer, and on a build of a raised capacity (300,000
# elements); then checks a build for 10,000,000 elements (tools/capacidad.sh).
# Every build treats warnings as errors.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
"$raiz/tools/requisitos.sh"
cd "$raiz"
# Every build and every test run as wide as the machine.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
cmake --workflow --preset pruebas
cmake --workflow --preset asan
cmake --workflow --preset capacidad
"$raiz/tools/capacidad.sh"
