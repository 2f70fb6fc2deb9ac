#!/usr/bin/env bash
# Builds vecpal_s and runs the whole test suite: on the release build, on the
# build of the literal loops, under AddressSanitizer and
# UndefinedBehaviorSanitizer, and on a build of a raised capacity (300,000
# elements); then checks a build for 10,000,000 elements (tools/capacidad.sh).
# Every build treats warnings as errors.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
"$raiz/tools/requisitos.sh"
cd "$raiz"
cmake --workflow --preset pruebas
cmake --workflow --preset asan
cmake --workflow --preset capacidad
"$raiz/tools/capacidad.sh"
