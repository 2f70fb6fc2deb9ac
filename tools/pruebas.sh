#!/usr/bin/env bash
# Builds vecpal_s and runs the whole test suite: on the release build, on the
# build of the literal loops, and under AddressSanitizer and
# UndefinedBehaviorSanitizer; every build treats warnings as errors.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
"$raiz/tools/requisitos.sh"
cd "$raiz"
cmake --workflow --preset pruebas
cmake --workflow --preset literal
cmake --workflow --preset asan
