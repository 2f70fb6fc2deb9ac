#!/usr/bin/env bash
# Beyond the default capacity: a set of 2,000,000 generated elements (60
# centres, cached in bench/datos/), on the programs built for 2,000,000
# (build/millon), timed with vecpal_s, vecpal_p on every processor and
# vecpal_m as 2 processes of half as many threads each, one run each; their
# results files and console reports must be identical (timings masked).
# Prints each program's phase times, its speed-up over vecpal_s, and the
# bytes vecpal_m's processes sent.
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
N=2000000
if [ "$(cat "$datos/millon.args" 2>/dev/null)" != "$N 2029 60" ]; then
    "$bin/vecpal_gen" "$N" 2029 60 "$datos/millon_vectores.txt" "$datos/millon_campos.txt"
    echo "$N 2029 60" > "$datos/millon.args"
fi
P=$(nproc)
mitad=$(( P / 2 > 0 ? P / 2 : 1 ))
raiz_mpi=()
[ "$(id -u)" -ne 0 ] || raiz_mpi=(--allow-run-as-root)
trabajo=$(mktemp -d "${TMPDIR:-/tmp}/vecpal_millon.XXXXXX")
trap 'rm -rf "$trabajo"' EXIT
v=$datos/millon_vectores.txt
c=$datos/millon_campos.txt
mkdir "$trabajo/s" "$trabajo/p" "$trabajo/m"
cat "$v" "$c" > /dev/null
(cd "$trabajo/s" && "$bin/vecpal_s" "$v" "$c" > consola.txt)
(cd "$trabajo/p" && OMP_NUM_THREADS=$P "$bin/vecpal_p" "$v" "$c" > consola.txt)
(cd "$trabajo/m" && OMP_NUM_THREADS=$mitad VECPAL_M_BYTES=1 mpirun "${raiz_mpi[@]}" -np 2 --bind-to none \
    -x OMP_NUM_THREADS -x VECPAL_M_BYTES "$bin/vecpal_m" "$v" "$c" > consola.txt 2> bytes.txt)
informe() { sed -E '1,4d; /^(t_lec|t_clust|t_camp|Texe_[spm]),/d' "$1"; }
for x in p m; do
    cmp -s "$trabajo/s/vecpal_s.out" "$trabajo/$x/vecpal_$x.out" || { echo "vecpal_$x.out differs from vecpal_s.out" >&2; exit 1; }
    cmp -s <(informe "$trabajo/s/consola.txt") <(informe "$trabajo/$x/consola.txt") ||
        { echo "the console report of vecpal_$x differs from vecpal_s's" >&2; exit 1; }
done
valor() { grep -E "^$2," "$1" | cut -d, -f2; }
printf '%-26s %10s %10s %10s %10s %9s\n' "2,000,000 elements" t_lec t_clust t_camp Texe speed-up
ts=$(valor "$trabajo/s/consola.txt" Texe_s)
for x in s p m; do
    t=$(valor "$trabajo/$x/consola.txt" "Texe_$x")
    nombre=vecpal_s; [ $x = p ] && nombre="vecpal_p, $P threads"; [ $x = m ] && nombre="vecpal_m, 2 x $mitad threads"
    printf '%-26s %10s %10s %10s %10s %8.2fx\n' "$nombre" "$(valor "$trabajo/$x/consola.txt" t_lec)" \
        "$(valor "$trabajo/$x/consola.txt" t_clust)" "$(valor "$trabajo/$x/consola.txt" t_camp)" "$t" \
        "$(echo "$ts / $t" | bc -l)"
done
grep -h "CVI" "$trabajo/s/consola.txt" | wc -l | xargs printf 'counts tried: %s; results identical\n'
cat "$trabajo/m/bytes.txt"
