#!/usr/bin/env bash
# Beyond the default capacity: a set of 1,000,000 generated elements (60
# centres, cached in bench/datos/), on the programs built for 1,000,000
# (build/millon), timed with vecpal_s, vecpal_p with 2 threads and vecpal_m
# with 2 processes, one run each; their results files and console reports
# must be identical (timings masked). Prints each program's phase times, its
# speed-up over vecpal_s, and the bytes vecpal_m's processes sent.
#
#   bench/millon.sh
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
"$raiz/tools/requisitos.sh" --programa libopenmpi-dev openmpi-bin
cd "$raiz"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset millon >/dev/null
cmake --build --preset millon >/dev/null
bin=$raiz/build/millon
datos=$raiz/bench/datos
mkdir -p "$datos"
if [ "$(cat "$datos/millon.args" 2>/dev/null)" != "1000000 2029 60" ]; then
    "$bin/vecpal_gen" 1000000 2029 60 "$datos/millon_vectores.txt" "$datos/millon_campos.txt"
    echo "1000000 2029 60" > "$datos/millon.args"
fi
trabajo=$(mktemp -d "${TMPDIR:-/tmp}/vecpal_millon.XXXXXX")
trap 'rm -rf "$trabajo"' EXIT
v=$datos/millon_vectores.txt
c=$datos/millon_campos.txt
mkdir "$trabajo/s" "$trabajo/p" "$trabajo/m"
(cd "$trabajo/s" && "$bin/vecpal_s" "$v" "$c" > consola.txt)
(cd "$trabajo/p" && OMP_NUM_THREADS=2 "$bin/vecpal_p" "$v" "$c" > consola.txt)
(cd "$trabajo/m" && VECPAL_M_BYTES=1 mpirun --allow-run-as-root --oversubscribe -np 2 "$bin/vecpal_m" "$v" "$c" \
    > consola.txt 2> bytes.txt)
informe() { sed -E '1,4d; /^(t_lec|t_clust|t_camp|Texe_[spm]),/d' "$1"; }
for x in p m; do
    cmp -s "$trabajo/s/vecpal_s.out" "$trabajo/$x/vecpal_$x.out" || { echo "vecpal_$x.out differs from vecpal_s.out" >&2; exit 1; }
    cmp -s <(informe "$trabajo/s/consola.txt") <(informe "$trabajo/$x/consola.txt") ||
        { echo "the console report of vecpal_$x differs from vecpal_s's" >&2; exit 1; }
done
valor() { grep -E "^$2," "$1" | cut -d, -f2; }
printf '%-22s %10s %10s %10s %10s %9s\n' "1,000,000 elements" t_lec t_clust t_camp Texe speed-up
ts=$(valor "$trabajo/s/consola.txt" Texe_s)
for x in s p m; do
    t=$(valor "$trabajo/$x/consola.txt" "Texe_$x")
    nombre=vecpal_s; [ $x = p ] && nombre="vecpal_p, 2 threads"; [ $x = m ] && nombre="vecpal_m, -np 2"
    printf '%-22s %10s %10s %10s %10s %8.2fx\n' "$nombre" "$(valor "$trabajo/$x/consola.txt" t_lec)" \
        "$(valor "$trabajo/$x/consola.txt" t_clust)" "$(valor "$trabajo/$x/consola.txt" t_camp)" "$t" \
        "$(echo "$ts / $t" | bc -l)"
done
grep -h "CVI" "$trabajo/s/consola.txt" | wc -l | xargs printf 'counts tried: %s; results identical\n'
cat "$trabajo/m/bytes.txt"
