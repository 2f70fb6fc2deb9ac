#!/usr/bin/env bash
# Where vecpal_p's time goes, region by region, with 1, 2, 4, 8 and P threads
# (P = nproc): bench/vecpal_poda_p, the run's parts with their wall and
# processor time (every thread's together), on each set named (by default
# completo, real, dominante and medio; made by bench/datos.sh). For each
# count of threads, the run whose k-means time is the median of three. Where
# vecpal_m is built, the same parts as vecpal_m runs them (bench/vecpal_poda_m,
# process 0's clocks, its reading with the vectors' broadcast) as P processes
# of one thread and as 2 processes of P/2 threads, beside them.
#
#   bench/regiones.sh [set ...]
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
conjuntos=("$@")
[ ${#conjuntos[@]} -gt 0 ] || conjuntos=(completo real dominante medio)
cd "$raiz"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset release -DVECPAL_BENCH=ON >/dev/null
cmake --build --preset release --target vecpal_gen vecpal_imagenes vecpal_poda_p >/dev/null
poda_m=$raiz/build/release/bench/vecpal_poda_m
raiz_mpi=()
[ "$(id -u)" -ne 0 ] || raiz_mpi=(--allow-run-as-root)
if cmake --build --preset release --target vecpal_poda_m >/dev/null 2>&1 && [ -x "$poda_m" ]; then
    con_m=1
else
    con_m=0
fi
"$raiz/bench/datos.sh" "${conjuntos[@]}"
datos=$raiz/bench/datos
P=$(nproc)
# The row of the median of three runs of a command (its regions line).
fila() {
    local nombre=$1
    shift
    local linea
    linea=$(for r in 1 2 3; do
        "$@" 2>&1 | grep 'regions' | sed 's/.*reading //'
    done | sort -t' ' -k4,4 -g | sed -n 2p)
    # reading W (C), k-means W (C), lists W (C), index W (C), analysis W (C)
    echo "$linea" | sed -E 's/(k-means|lists|index|analysis) //g; s/, / /g' |
        awk -v h="$nombre" '{printf "%-8s", h; for (i = 1; i <= NF; i += 2) printf " %7s %7s", $i, $(i + 1); print ""}'
}
for conjunto in "${conjuntos[@]}"; do
    v=$datos/${conjunto}_vectores.txt
    c=$datos/${conjunto}_campos.txt
    echo
    echo "set $conjunto: $(head -n 1 "$v") elements; wall s (processor s)"
    printf '%-8s %15s %15s %15s %15s %15s\n' threads reading k-means lists index analysis
    for hilos in $(printf '%s\n' 1 2 4 8 "$P" | sort -nu); do
        fila "$hilos" env OMP_NUM_THREADS="$hilos" "$raiz/build/release/bench/vecpal_poda_p" "$v" "$c"
    done
    if [ "$con_m" = 1 ]; then
        # Unbound: bound to a core each, 2 processes of P/2 threads would
        # run on one processor each.
        for forma in "$P 1" "2 $((P / 2))"; do
            read -r np hilos <<<"$forma"
            [ "$hilos" -ge 1 ] || continue
            fila "${np}x${hilos}" mpirun "${raiz_mpi[@]}" --oversubscribe --bind-to none -np "$np" \
                -x OMP_NUM_THREADS="$hilos" "$poda_m" "$v" "$c"
        done
    fi
done
