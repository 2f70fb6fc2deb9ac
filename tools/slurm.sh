#!/usr/bin/env bash
# vecpal_m submitted to a real Slurm: a one-node cluster on this machine,
# from Debian's packages, that this check starts and stops itself.
#
#   tools/slurm.sh BIN [DATOS]
#
# Writes a Slurm configuration of its own (this host as the one node, with
# nproc CPUs, authentication by munge with a key made for the run) into a
# temporary directory, starts munged, slurmctld and slurmd there, submits
# tools/vecpal_m.sbatch with sbatch (2 tasks of 2 CPUs each, started by
# mpirun and by srun) on each input,
# waits for each job (bounded), and compares its vecpal_m.out with vecpal_s's
# and its console report with vecpal_s's (timings masked, banner and last
# label vecpal_m's). The inputs: every recorded set of DATOS (default
# tests/datos) that has vectores.txt and campos.txt, and a generated set of
# unequal and empty groups. Then a job on a large generated set has a
# process killed once its clustering is under way: that process must have
# run its task's CPUs as threads, and the job must end within a minute, with
# an exit code that is not 0, and leave an existing vecpal_m.out as it was.
# Ends with 0 when all held, 1 otherwise, 77
# (skipped) where Slurm or munge is not installed, or this is not root.
#
# BIN holds vecpal_s, vecpal_m and vecpal_gen. Only the daemons it started
# are stopped, by their pids, and its directory is removed, however it ends;
# nothing outside that directory is written (no /etc/slurm, no /etc/munge).
set -euo pipefail

[ $# -ge 1 ] && [ $# -le 2 ] || { sed -n '/^#   tools/,/^#$/p' "$0" >&2; exit 2; }
raiz=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "$1" && pwd)
datos=$(cd "${2:-$raiz/tests/datos}" && pwd)

saltar() { echo "slurm: SKIPPED: $*"; exit 77; }
fallo() { echo "slurm: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || saltar "the daemons of a one-node Slurm need root"
for orden in slurmctld slurmd sbatch squeue scontrol munged mpirun; do
    command -v "$orden" >/dev/null ||
        saltar "no $orden (apt-get install slurmctld slurmd slurm-client munge openmpi-bin)"
done

trabajo=$(mktemp -d "${TMPDIR:-/tmp}/vecpal_slurm.XXXXXX")
chmod 700 "$trabajo"

# The jobs of this check's cluster (all of them are its own), then the
# daemons it started, by the pids in their pid files (each forks into the
# background and writes its own).
parar() {
    set +e
    trap '' INT TERM HUP
    local f pid j
    if [ -f "$trabajo/slurmctld.pid" ] && [ -n "${SLURM_CONF:-}" ]; then
        for j in $(squeue -h -o %i 2>/dev/null); do
            scancel "$j" 2>/dev/null
        done
        for _ in $(seq 100); do
            [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break
            sleep 0.1
        done
    fi
    for f in slurmd.pid slurmctld.pid munged.pid; do
        [ -f "$trabajo/$f" ] || continue
        pid=$(cat "$trabajo/$f")
        kill "$pid" 2>/dev/null
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
    done
    rm -rf "$trabajo"
}
trap parar EXIT
trap 'exit 130' INT TERM HUP

# Two free TCP ports for the daemons, as the system hands them out.
read -r puerto_ctld puerto_d < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')

nodo=$(hostname -s)
cpus=$(nproc)

# munge: a key of the run's own, its socket, pid, log and seed in the
# directory.
mkdir -p "$trabajo/munge"
chmod 700 "$trabajo/munge"
dd if=/dev/urandom of="$trabajo/munge/clave" bs=1024 count=1 status=none
chmod 400 "$trabajo/munge/clave"
zocalo=$trabajo/munge/munge.socket
munged --key-file="$trabajo/munge/clave" --socket="$zocalo" --pid-file="$trabajo/munged.pid" \
    --log-file="$trabajo/munge/munged.log" --seed-file="$trabajo/munge/semilla" --force ||
    fallo "munged did not start: $(cat "$trabajo/munge/munged.log" 2>/dev/null)"

mkdir -p "$trabajo/estado" "$trabajo/spool"
cat >"$trabajo/slurm.conf" <<EOF
ClusterName=vecpal
SlurmctldHost=$nodo(127.0.0.1)
SlurmctldPort=$puerto_ctld
SlurmdPort=$puerto_d
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$zocalo
StateSaveLocation=$trabajo/estado
SlurmdSpoolDir=$trabajo/spool
SlurmctldPidFile=$trabajo/slurmctld.pid
SlurmdPidFile=$trabajo/slurmd.pid
SlurmctldLogFile=$trabajo/slurmctld.log
SlurmdLogFile=$trabajo/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
SchedulerType=sched/builtin
NodeName=$nodo NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=vecpal Nodes=$nodo Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$trabajo/slurm.conf
slurmctld -f "$SLURM_CONF" || fallo "slurmctld did not start: $(tail -5 "$trabajo/slurmctld.log" 2>/dev/null)"
slurmd -f "$SLURM_CONF" || fallo "slurmd did not start: $(tail -5 "$trabajo/slurmd.log" 2>/dev/null)"

# Until the node is up to take jobs (a minute at most).
for ((i = 0; i < 600; ++i)); do
    estado=$(sinfo -h -n "$nodo" -o %t 2>/dev/null || true)
    case $estado in idle*) break ;; esac
    sleep 0.1
done
case ${estado:-} in idle*) ;; *)
    fallo "the node is not up after a minute ($estado): $(tail -5 "$trabajo/slurmctld.log")" ;;
esac

# A console report with its timings masked, and vecpal_s's as vecpal_m's of
# np processes.
sin_tiempos() { sed -E 's/^(t_lec|t_clust|t_camp|Texe_[sm]),[0-9]+\.[0-9]{6}$/\1,#/' "$1"; }
como_distribuida() {
    sed -e "2s/^\*\*\* Ejecucion serie \*\*\*\$/*** Ejecucion distribuida: $1 procesos ***/" -e 's/^Texe_s,/Texe_m,/'
}

# The generated set: 4,800 elements around 2 centres and 1,200 around 25.
"$raiz/tools/desiguales.sh" "$bin" "$trabajo/generado"
entradas=()
for d in "$datos"/*/; do
    [ -f "$d/vectores.txt" ] && [ -f "$d/campos.txt" ] && entradas+=("${d%/}")
done
entradas+=("$trabajo/generado")

# As root, Open MPI wants to be told that running as root is meant.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
TAREAS=2
CPUS_POR_TAREA=2
fallos=0
for e in "${entradas[@]}"; do
    nombre=$(basename "$e")
    mkdir "$trabajo/s_$nombre"
    (cd "$trabajo/s_$nombre" && "$bin/vecpal_s" "$e/vectores.txt" "$e/campos.txt" >consola) ||
        fallo "vecpal_s failed on $nombre"
    for arranque in mpirun srun; do
        dir=$trabajo/m_${nombre}_$arranque
        mkdir "$dir"
        inicio=$(date +%s.%N)
        trabajo_id=$(cd "$dir" && sbatch --parsable \
            --export=ALL,VECPAL_M="$bin/vecpal_m",VECPAL_M_ARRANQUE=$arranque \
            --ntasks-per-node=$TAREAS --cpus-per-task=$CPUS_POR_TAREA --time=00:05:00 \
            "$raiz/tools/vecpal_m.sbatch" "$e/vectores.txt" "$e/campos.txt") || fallo "sbatch failed on $nombre"
        # Until the job has left the queue (5 minutes at most: its own limit).
        for ((i = 0; i < 3000; ++i)); do
            [ -z "$(squeue -h -j "$trabajo_id" -o %T 2>/dev/null)" ] && break
            sleep 0.1
        done
        segundos=$(awk -v a="$inicio" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}')
        [ $i -lt 3000 ] || fallo "job $trabajo_id on $nombre still queued or running after 5 minutes"
        estado=$(scontrol show job "$trabajo_id" 2>/dev/null | grep -o 'ExitCode=[0-9:]*' | head -1)
        que="$nombre, job $trabajo_id ($TAREAS tasks of $CPUS_POR_TAREA CPUs, by $arranque)"
        antes=$fallos
        if [ "$estado" != ExitCode=0:0 ]; then
            echo "FAILED: $que: ${estado:-no exit code}" >&2
            cat "$dir/vecpal_m_$trabajo_id.err" >&2 || true
            fallos=$((fallos + 1))
            continue
        fi
        if ! cmp -s "$trabajo/s_$nombre/vecpal_s.out" "$dir/vecpal_m.out"; then
            echo "DIFFERENT: $que: vecpal_m.out is not vecpal_s.out" >&2
            fallos=$((fallos + 1))
        fi
        if ! diff <(sin_tiempos "$trabajo/s_$nombre/consola" | como_distribuida $TAREAS) \
            <(sin_tiempos "$dir/vecpal_m_$trabajo_id.txt") >&2; then
            echo "DIFFERENT: $que: the console report is not vecpal_s's" >&2
            fallos=$((fallos + 1))
        fi
        [ $fallos -eq $antes ] && echo "$que: same, in $segundos s from sbatch to the job's end"
    done
done

# A process of a job killed (SIGKILL) once its clustering is under way, in
# each way of starting them: it must have been given its task's CPUs as its
# threads, and the job must end within a minute with an exit code that is
# not 0, and leave an existing vecpal_m.out as it was.
mkdir "$trabajo/grande"
(cd "$trabajo/grande" && "$bin/vecpal_gen" 211640 7 300 vectores.txt campos.txt 1.0 >/dev/null)
# vecpal_m's process of rank r (PMIX_RANK, set however the processes were
# started) in job j, a job of this check's.
proceso_del_trabajo() {
    local j=$1 r=$2 pid
    for pid in /proc/[0-9]*; do
        pid=${pid#/proc/}
        [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$bin/vecpal_m" ] || continue
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "SLURM_JOB_ID=$j" || continue
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "PMIX_RANK=$r" && echo "$pid"
    done
}
for arranque in mpirun srun; do
    dir=$trabajo/perdida_$arranque
    mkdir "$dir"
    echo "a results file of an earlier run" >"$dir/vecpal_m.out"
    cp "$dir/vecpal_m.out" "$dir/previo"
    trabajo_id=$(cd "$dir" && sbatch --parsable \
        --export=ALL,VECPAL_M="$bin/vecpal_m",VECPAL_M_ARRANQUE=$arranque \
        --ntasks-per-node=$TAREAS --cpus-per-task=$CPUS_POR_TAREA --time=00:05:00 \
        "$raiz/tools/vecpal_m.sbatch" "$trabajo/grande/vectores.txt" "$trabajo/grande/campos.txt") ||
        fallo "sbatch failed"
    que="job $trabajo_id, process 1 killed (by $arranque)"
    for ((i = 0; i < 1200; ++i)); do
        grep -q '^CVI/ngrupos: ' "$dir/vecpal_m_$trabajo_id.txt" 2>/dev/null && break
        [ -z "$(squeue -h -j "$trabajo_id" -o %T 2>/dev/null)" ] && break
        sleep 0.1
    done
    victima=$(proceso_del_trabajo "$trabajo_id" 1)
    if [ -z "$victima" ]; then
        echo "FAILED: $que: the job ended, or showed no clustering within 2 minutes, before the kill" >&2
        fallos=$((fallos + 1))
        scancel "$trabajo_id" 2>/dev/null || true
        continue
    fi
    antes=$fallos
    # Its threads are its task's CPUs.
    hilos=$(tr '\0' '\n' <"/proc/$victima/environ" 2>/dev/null | sed -n 's/^OMP_NUM_THREADS=//p')
    if [ "$hilos" != "$CPUS_POR_TAREA" ]; then
        echo "FAILED: $que: OMP_NUM_THREADS is '$hilos' in a task of $CPUS_POR_TAREA CPUs" >&2
        fallos=$((fallos + 1))
    fi
    inicio=$(date +%s.%N)
    kill -KILL "$victima"
    for ((i = 0; i < 600; ++i)); do
        [ -z "$(squeue -h -j "$trabajo_id" -o %T 2>/dev/null)" ] && break
        sleep 0.1
    done
    segundos=$(awk -v a="$inicio" -v b="$(date +%s.%N)" 'BEGIN {printf "%.1f", b - a}')
    if [ $i -ge 600 ]; then
        echo "FAILED: $que: still running a minute after the kill" >&2
        fallos=$((fallos + 1))
        scancel "$trabajo_id" 2>/dev/null || true
        continue
    fi
    estado=$(scontrol show job "$trabajo_id" 2>/dev/null | grep -oE '(JobState|ExitCode)=[^ ]*' | tr '\n' ' ')
    if [[ "$estado" == *ExitCode=0:0* ]]; then
        echo "FAILED: $que: the job's exit code is 0" >&2
        fallos=$((fallos + 1))
    fi
    if ! cmp -s "$dir/previo" "$dir/vecpal_m.out"; then
        echo "FAILED: $que: vecpal_m.out changed" >&2
        fallos=$((fallos + 1))
    fi
    [ $fallos -eq $antes ] && echo "$que: the job ended $segundos s after the kill (${estado% }); vecpal_m.out as it was"
done
[ $fallos -eq 0 ] || fallo "$fallos jobs differed from vecpal_s's runs or did not end as they should"
echo "slurm: every job gave vecpal_s's output, and a killed process ended its job"
