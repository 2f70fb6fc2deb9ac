#!/usr/bin/env bash
# vecpal_m on this one host losing a process mid-run.
#
#   tools/fallos.sh BIN
#
# On a generated set large enough for its clustering to go on for seconds
# after its first group count, vecpal_m under mpirun has one of its processes
# killed (SIGKILL) once the console shows the clustering under way (its first
# index line): process 0, which would write the results, or another, of 3
# processes of 1 thread or 2 of 2 threads. mpirun and every process of the
# run must end within a generous bound, mpirun's status must not be 0 and an
# existing vecpal_m.out must keep its bytes. Prints how long each took. Ends
# with 0 when all held, 1 otherwise, 77 (skipped) without mpirun.
#
# BIN holds vecpal_m and vecpal_gen. Every process it starts, and only
# those, is ended on the way out, however it ends (the work directory too).
# The hosts check (tools/anfitriones.sh perder) loses processes and a host's
# link across hosts.
set -euo pipefail

[ $# -eq 1 ] || { sed -n '/^#   tools/,/^#$/p' "$0" >&2; exit 2; }
bin=$(cd "$1" && pwd)
command -v mpirun >/dev/null || { echo "fallos: SKIPPED: no mpirun (openmpi-bin)"; exit 77; }

trabajo=$(mktemp -d "${TMPDIR:-/tmp}/vecpal_fallos.XXXXXX")
mpirun_pid=""
hijos=()

# mpirun and the processes it started, by pid.
acabar() {
    local pid
    [ -n "$mpirun_pid" ] && kill -KILL "$mpirun_pid" 2>/dev/null
    for pid in "${hijos[@]}"; do
        es_vecpal_m "$pid" && kill -KILL "$pid" 2>/dev/null
    done
    [ -n "$mpirun_pid" ] && wait "$mpirun_pid" 2>/dev/null
    mpirun_pid=""
    hijos=()
}
trap 'set +e; trap "" INT TERM HUP; acabar; rm -rf "$trabajo"' EXIT
trap 'exit 130' INT TERM HUP

# Whether pid is a process of vecpal_m (by its program: the process may have
# executed itself again).
es_vecpal_m() { [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$bin/vecpal_m" ]; }
quedan() {
    local pid n=0
    for pid in "${hijos[@]}"; do
        es_vecpal_m "$pid" && n=$((n + 1))
    done
    echo $n
}
. "$(dirname "$0")/esperar_perdida.sh"

# One case: np processes of t threads, rank r killed; every end within
# plazo seconds of the kill.
un_fallo() {
    local np=$1 t=$2 r=$3 plazo=$4 dir=$5
    local que="$np processes of $t thread$([ "$t" -eq 1 ] || echo s) each, process $r killed"
    mkdir "$dir"
    echo "a results file of an earlier run" >"$dir/vecpal_m.out"
    cp "$dir/vecpal_m.out" "$dir/previo"
    (
        cd "$dir"
        exec mpirun --allow-run-as-root --oversubscribe --bind-to none --timeout 120 -np "$np" \
            -x OMP_NUM_THREADS="$t" "$bin/vecpal_m" "$trabajo/vectores.txt" "$trabajo/campos.txt" >consola 2>errores
    ) &
    mpirun_pid=$!
    local espera
    for ((espera = 0; espera < 600; ++espera)); do
        grep -q '^CVI/ngrupos: ' "$dir/consola" 2>/dev/null && break
        kill -0 "$mpirun_pid" 2>/dev/null || break
        sleep 0.1
    done
    local pid victima=""
    hijos=($(ps -o pid= --ppid "$mpirun_pid" 2>/dev/null || true))
    for pid in "${hijos[@]}"; do
        es_vecpal_m "$pid" && tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null |
            grep -qx "OMPI_COMM_WORLD_RANK=$r" && victima=$pid
    done
    if ! grep -q '^CVI/ngrupos: ' "$dir/consola" || [ -z "$victima" ]; then
        echo "FAILED: $que: the run ended, or showed no clustering within a minute, before the kill" >&2
        cat "$dir/errores" >&2
        return 1
    fi
    local t0
    t0=$(ahora)
    kill -KILL "$victima"
    local fin_mpirun="" fin_todos="" estado=""
    esperar_el_final "$t0" "$plazo" quedan "$dir" "$que" kill || return 1
    echo "$que: mpirun ended after $fin_mpirun s with status $estado, every process after $fin_todos s;" \
        "vecpal_m.out as it was"
}

# 211,640 elements around 300 wide centres: seconds of clustering after the
# first count.
(cd "$trabajo" && "$bin/vecpal_gen" 211640 7 300 vectores.txt campos.txt 1.0 >/dev/null)
fallos=0
n=0
# A case: processes, threads in each, the rank killed, the bound (seconds).
for caso in "3 1 0 30" "3 1 2 30" "2 2 1 30"; do
    n=$((n + 1))
    un_fallo $caso "$trabajo/caso_$n" || fallos=$((fallos + 1))
    acabar
done
[ $fallos -eq 0 ] || { echo "fallos: $fallos cases failed" >&2; exit 1; }
echo "fallos: every killed process ended the run in time and left vecpal_m.out as it was"
