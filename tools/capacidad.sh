#!/usr/bin/env bash
# The programs built for 10,000,000 elements (build/capacidad_grande): their
# per-element tables then live in static storage rather than on the stack,
# so both run the example data under the usual 8 MB stack limit, with the
# results and the console output of the default build (build/release, which
# tools/pruebas.sh builds first); a count above the capacity names the
# capacity built in.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
cd "$raiz"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset capacidad_grande >/dev/null
cmake --build --preset capacidad_grande >/dev/null
dir=$(mktemp -d "${TMPDIR:-/tmp}/vecpal_capacidad.XXXXXX")
trap 'rm -rf "$dir"' EXIT
sin_tiempos() { grep -v -E '^(t_lec|t_clust|t_camp|Texe_s|Texe_p),'; }
fallo() { echo "capacidad: $*" >&2; exit 1; }
for programa in vecpal_s vecpal_p; do
    salida=${programa}.out
    mkdir "$dir/$programa" "$dir/$programa.normal"
    (cd "$dir/$programa" && ulimit -s 8192 &&
        "$raiz/build/capacidad_grande/$programa" "$raiz/data/ejemplo/vectores.txt" "$raiz/data/ejemplo/campos.txt" \
            >consola.txt) || fallo "$programa built for 10,000,000 elements failed on the example (status $?)"
    (cd "$dir/$programa.normal" &&
        "$raiz/build/release/$programa" "$raiz/data/ejemplo/vectores.txt" "$raiz/data/ejemplo/campos.txt" \
            >consola.txt) || fallo "the default $programa failed on the example"
    cmp -s "$dir/$programa/$salida" "$dir/$programa.normal/$salida" || fallo "$programa: $salida differs"
    diff <(sin_tiempos <"$dir/$programa/consola.txt") <(sin_tiempos <"$dir/$programa.normal/consola.txt") >/dev/null ||
        fallo "$programa: the console output differs"
done
printf '10000001\n' >"$dir/v.txt"
: >"$dir/c.txt"
estado=0
(cd "$dir" && ulimit -s 8192 && "$raiz/build/capacidad_grande/vecpal_s" v.txt c.txt >consola.txt) || estado=$?
[ "$estado" -eq 255 ] || fallo "a count above the capacity ended with status $estado"
grep -qx '\[!\] ERROR: el numero de vectores (10000001) supera la capacidad (10000000)' "$dir/consola.txt" ||
    fallo "a count above the capacity did not name it: $(cat "$dir/consola.txt")"
echo "capacidad 10000000: vecpal_s and vecpal_p run the example under an 8 MB stack with the default build's results"
