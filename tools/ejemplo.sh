#!/usr/bin/env bash
# Builds vecpal_s (the program alone, without the tests) and runs it on the
# bundled example data in a scratch directory, where it leaves vecpal_s.out.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
"$raiz/tools/requisitos.sh" --programa
cmake --preset programa -S "$raiz" >/dev/null
cmake --build --preset programa >/dev/null
dir=$(mktemp -d "${TMPDIR:-/tmp}/vecpal_ejemplo.XXXXXX")
cd "$dir"
"$raiz/build/programa/vecpal_s" "$raiz/data/ejemplo/vectores.txt" "$raiz/data/ejemplo/campos.txt"
echo
echo "resultados: $dir/vecpal_s.out"
