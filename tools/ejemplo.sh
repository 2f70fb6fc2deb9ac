#!/usr/bin/env bash
# Builds vecpal_s and runs it on the bundled example data in a scratch
# directory, where it leaves vecpal_s.out.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
"$raiz/tools/requisitos.sh"
cmake --preset release -S "$raiz" >/dev/null
cmake --build --preset release --target vecpal_s >/dev/null
dir=$(mktemp -d "${TMPDIR:-/tmp}/vecpal_ejemplo.XXXXXX")
cd "$dir"
"$raiz/build/release/vecpal_s" "$raiz/data/ejemplo/vectores.txt" "$raiz/data/ejemplo/campos.txt"
echo
echo "resultados: $dir/vecpal_s.out"
