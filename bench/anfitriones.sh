#!/usr/bin/env bash
# vecpal_m across the three hosts of tools/anfitriones.sh (network namespaces
# on this machine, TCP alone), on the benchmark's sets (211,640 generated
# elements, the 70,000 real ones, the 40,000 generated): 1 process of 5
# threads and 5 processes of one thread on each host, so that the processes
# of each host use a third of the processors; the median Texe_m of --rondas
# runs (3). bench/escalado.sh gives vecpal_s, vecpal_p and vecpal_m on one
# host beside them.
#
# With --retardos "0 1 5", the 40,000 set on the three hosts (1 process of 5
# threads each) with each host's link delaying every packet that many
# milliseconds each way (through vde_switch and wirefilter, even at 0, which
# then measures what the filters themselves cost), with the round trip
# between two hosts measured by ping.
#
#   bench/anfitriones.sh [--rondas 3] [--retardos "MS ..."] [set ...]
#
# Needs what tools/anfitriones.sh needs (root, iproute2, Open MPI; vde2 and
# ping for the delays). The sets are made by bench/datos.sh (bench/datos/).
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
rondas=3
retardos=""
while [ $# -gt 0 ]; do
    case $1 in
    --rondas) rondas=$2; shift 2 ;;
    --retardos) retardos=$2; shift 2 ;;
    -*) sed -n '/^#   bench/p' "$0" >&2; exit 2 ;;
    *) break ;;
    esac
done
conjuntos=("$@")
[ ${#conjuntos[@]} -gt 0 ] || conjuntos=(completo real medio)
"$raiz/tools/requisitos.sh" ${retardos:+vde2 iputils-ping}
cd "$raiz"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset release >/dev/null
cmake --build --preset release --target vecpal_s vecpal_m vecpal_gen vecpal_imagenes >/dev/null
"$raiz/bench/datos.sh" "${conjuntos[@]}" medio
bin=$raiz/build/release
datos=$raiz/bench/datos

# The benchmarks' lock, taken around each timed run so that no other
# benchmark runs beside it.
exec 9>/tmp/vecpal_bench.lock
cerrar() { flock 9; }
abrir() { flock -u 9; }

echo "== three hosts (network namespaces, TCP) =="
for conjunto in "${conjuntos[@]}"; do
    v=$datos/${conjunto}_vectores.txt
    c=$datos/${conjunto}_campos.txt
    for forma in "1 5" "5 1"; do
        read -r procs hilos <<< "$forma"
        cerrar
        "$raiz/tools/anfitriones.sh" medir --procesos "$procs" --hilos "$hilos" \
            --veces "$rondas" "$bin" "$v" "$c" | tail -1 | sed "s/^/$conjunto: /"
        abrir
    done
done

# Through the filters even at 0 ms, which then measures what the filters
# themselves cost.
for ms in $retardos; do
    echo "== three hosts, links delayed $ms ms each way =="
    cerrar
    "$raiz/tools/anfitriones.sh" medir --retardo "$ms" --procesos 1 --hilos 5 --veces "$rondas" "$bin" \
        "$datos/medio_vectores.txt" "$datos/medio_campos.txt" | grep -E '^(round trip|median)'
    abrir
done
