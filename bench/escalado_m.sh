#!/usr/bin/env bash
# vecpal_m's scaling, beside vecpal_p and vecpal_s, on the benchmark's sets
# (211,640 generated elements, the 70,000 real ones, the 40,000 generated):
#
# - on this host, for P processors (15 and 8 unless --procesadores says
#   otherwise): vecpal_s, vecpal_p with P threads, vecpal_m as P processes of
#   one thread and as 2 processes of P/2 threads (rounded down), unbound;
#   rounds of one run of each, in turn, their outputs checked identical
#   (timings masked); Texe medians and the medians of the ratios to
#   vecpal_s's run of the same round;
# - across the three hosts of tools/anfitriones.sh (network namespaces on
#   this machine, TCP alone): 1 process of 5 threads and 5 processes of one
#   thread on each, so that the processes of each host use a third of the
#   processors;
# - with --retardos "0 1 5", the 40,000 set on the three hosts (1 process of
#   5 threads each) with each host's link delaying every packet that many
#   milliseconds each way (through vde_switch and wirefilter, even at 0), with
#   the round trip between two hosts measured by ping.
#
#   bench/escalado_m.sh [--procesadores "15 8"] [--rondas 3] [--retardos "MS ..."]
#
# Needs what tools/anfitriones.sh needs (root, iproute2, Open MPI; vde2 and
# ping for the delays). The sets are those of bench/comparar.sh, which makes
# them (bench/datos/).
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
procesadores="15 8"
rondas=3
retardos=""
while [ $# -gt 0 ]; do
    case $1 in
    --procesadores) procesadores=$2; shift 2 ;;
    --rondas) rondas=$2; shift 2 ;;
    --retardos) retardos=$2; shift 2 ;;
    *) sed -n '/^#   bench/p' "$0" >&2; exit 2 ;;
    esac
done
"$raiz/tools/requisitos.sh" bc ${retardos:+vde2 iputils-ping}
cd "$raiz"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset release >/dev/null
cmake --build --preset release --target vecpal_s vecpal_p vecpal_m >/dev/null
bin=$raiz/build/release
datos=$raiz/bench/datos
for conjunto in completo real medio; do
    [ -f "$datos/${conjunto}_vectores.txt" ] || { echo "no bench/datos/$conjunto: run bench/comparar.sh first" >&2; exit 1; }
done
trabajo=$(mktemp -d "${TMPDIR:-/tmp}/vecpal_escalado.XXXXXX")
trap 'rm -rf "$trabajo"' EXIT

enmascarar() { sed -E -e 's/^(t_lec|t_clust|t_camp|Texe_[spm]),[0-9]+\.[0-9]{6}$/\1,#/' -e '2s/^\*\*\* Ejecucion .*$//' "$1"; }
valor() { grep -E "^$2," "$1" | cut -d, -f2; }
mediana() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
mpi() { mpirun --allow-run-as-root --oversubscribe --bind-to none "$@"; }

# The benchmarks' lock, taken around each timed run so that no other
# benchmark runs beside it.
exec 9>/tmp/vecpal_bench.lock
cerrar() { flock 9; }
abrir() { flock -u 9; }

# One run of form (s, p, m1, m2) with P processors on vectores and campos in
# directory dir; its Texe.
correr() {
    local forma=$1 p=$2 v=$3 c=$4 dir=$5
    mkdir -p "$dir"
    cerrar
    case $forma in
    s) (cd "$dir" && "$bin/vecpal_s" "$v" "$c" > consola) ;;
    p) (cd "$dir" && OMP_NUM_THREADS=$p "$bin/vecpal_p" "$v" "$c" > consola) ;;
    m1) (cd "$dir" && mpi -np "$p" -x OMP_NUM_THREADS=1 "$bin/vecpal_m" "$v" "$c" > consola) ;;
    m2) (cd "$dir" && mpi -np 2 -x OMP_NUM_THREADS=$((p / 2)) "$bin/vecpal_m" "$v" "$c" > consola) ;;
    esac
    abrir
    valor "$dir/consola" "Texe_${forma:0:1}"
}

fallo=0
echo "== this host ($(date -u +%F), $(nproc) processors), $rondas rounds =="
for conjunto in completo real medio; do
    v=$datos/${conjunto}_vectores.txt
    c=$datos/${conjunto}_campos.txt
    cat "$v" "$c" > /dev/null
    for p in $procesadores; do
        declare -A tiempos=() cocientes=()
        formas=(s p m1 m2)
        for ((r = 0; r < rondas; ++r)); do
            # Each round in another order, so that drift over minutes does
            # not fall on one form alone.
            orden=("${formas[@]:$((r % 4))}" "${formas[@]:0:$((r % 4))}")
            declare -A t=()
            for forma in "${orden[@]}"; do
                t[$forma]=$(correr "$forma" "$p" "$v" "$c" "$trabajo/$conjunto-$p-$forma-$r")
            done
            for forma in "${formas[@]}"; do
                tiempos[$forma]+="${t[$forma]} "
                cocientes[$forma]+="$(echo "${t[s]} / ${t[$forma]}" | bc -l) "
                if [ "$forma" != s ]; then
                    salida=vecpal_${forma:0:1}.out
                    if ! cmp -s "$trabajo/$conjunto-$p-s-$r/vecpal_s.out" "$trabajo/$conjunto-$p-$forma-$r/$salida" ||
                        ! cmp -s <(enmascarar "$trabajo/$conjunto-$p-s-$r/consola" | sed 's/^Texe_s/Texe_x/') \
                            <(enmascarar "$trabajo/$conjunto-$p-$forma-$r/consola" | sed 's/^Texe_[pm]/Texe_x/'); then
                        echo "$conjunto, $forma with $p: DIFFERENT" >&2
                        fallo=1
                    fi
                fi
            done
            rm -rf "$trabajo/$conjunto-$p-"*"-$r"
        done
        for forma in "${formas[@]}"; do
            case $forma in
            s) nombre="vecpal_s" ;;
            p) nombre="vecpal_p $p threads" ;;
            m1) nombre="vecpal_m $p x 1" ;;
            m2) nombre="vecpal_m 2 x $((p / 2))" ;;
            esac
            printf '%-10s P=%-3s %-22s Texe %9.3f s  speed-up %6.2fx\n' "$conjunto" "$p" "$nombre" \
                "$(echo "${tiempos[$forma]}" | tr ' ' '\n' | grep . | mediana)" \
                "$(echo "${cocientes[$forma]}" | tr ' ' '\n' | grep . | mediana)"
        done
    done
done

echo "== three hosts (network namespaces, TCP) =="
for conjunto in completo real medio; do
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
exit $fallo
