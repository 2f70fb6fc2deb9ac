#!/usr/bin/env bash
# Where vecpal_p's time goes, region by region, with 1, 2, 4, 8 and P threads
# (P = nproc): bench/vecpal_poda_p, the run's parts with their wall and
# processor time (every thread's together), on each set named (by default
# completo, real, dominante and medio; made by bench/datos.sh). For each
# count of threads, the run whose k-means time is the median of three.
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
"$raiz/bench/datos.sh" "${conjuntos[@]}"
datos=$raiz/bench/datos
P=$(nproc)
for conjunto in "${conjuntos[@]}"; do
    echo
    echo "set $conjunto: $(head -n 1 "$datos/${conjunto}_vectores.txt") elements; wall s (processor s)"
    printf '%-8s %15s %15s %15s %15s %15s\n' threads reading k-means lists index analysis
    for hilos in $(printf '%s\n' 1 2 4 8 "$P" | sort -nu); do
        linea=$(for r in 1 2 3; do
            OMP_NUM_THREADS=$hilos "$raiz/build/release/bench/vecpal_poda_p" "$datos/${conjunto}_vectores.txt" \
                "$datos/${conjunto}_campos.txt" 2>&1 | grep 'regions' | sed 's/.*reading //'
        done | sort -t' ' -k4,4 -g | sed -n 2p)
        # reading W (C), k-means W (C), lists W (C), index W (C), analysis W (C)
        echo "$linea" | sed -E 's/(k-means|lists|index|analysis) //g; s/, / /g' |
            awk -v h="$hilos" '{printf "%-8s", h; for (i = 1; i <= NF; i += 2) printf " %7s %7s", $i, $(i + 1); print ""}'
    done
done
