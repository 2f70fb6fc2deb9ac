#!/usr/bin/env bash
# Builds vecpal_s and runs the whole test suite.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
"$raiz/tools/requisitos.sh"
cd "$raiz"
cmake --workflow --preset pruebas
cmake --workflow --preset asan
