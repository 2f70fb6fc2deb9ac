#!/usr/bin/env bash
# Builds vecpal_s (the program alone, without the tests), runs it on the
# bundled example data in a scratch directory, where it leaves vecpal_s.out
# and its console output consola.txt, and draws the run with vecpal_grafico.
#
#   tools/ejemplo.sh [FIGURA]
#
# The figure goes to FIGURA (.png, .svg or .pdf) when given, otherwise to
# vecpal_grafico.png in the scratch directory; its path is printed last.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
figura=vecpal_grafico.png
if [ $# -gt 0 ]; then
    figura=$(realpath -m -- "$1")
fi
"$raiz/tools/requisitos.sh" --programa python3-matplotlib
# (The presets are read from the working directory.)
cd "$raiz"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset programa >/dev/null
cmake --build --preset programa >/dev/null
dir=$(mktemp -d "${TMPDIR:-/tmp}/vecpal_ejemplo.XXXXXX")
cd "$dir"
"$raiz/build/programa/vecpal_s" "$raiz/data/ejemplo/vectores.txt" "$raiz/data/ejemplo/campos.txt" | tee consola.txt
"$raiz/report/vecpal_grafico.py" vecpal_s.out consola.txt -o "$figura"
echo
echo "resultados: $dir/vecpal_s.out"
echo "figura: $(realpath -- "$figura")"
