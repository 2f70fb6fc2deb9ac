#!/usr/bin/env bash
# vecpal_m across three hosts made on this machine, as a cluster over TCP
# runs it: each host a network namespace of its own, with its own address
# and host name, joined to the others by a bridge; mpirun starts the
# processes on them through a launcher that stands in for ssh (it enters the
# host's namespace), over TCP alone, with Open MPI's own choice of every other
# component.
#
#   tools/anfitriones.sh comprobar BIN DATOS
#       The check: on every recorded input of DATOS (tests/datos) and on a
#       generated set of unequal and empty groups, vecpal_m on 3 hosts of 1
#       process, 3 hosts of 1 process of 2 threads and 3 hosts of 2 processes
#       must write the bytes of vecpal_s.out and print vecpal_s's console
#       report (timings masked, banner and last label its own); a failure
#       on process 0 must end every process with vecpal_s's status and line.
#       Ends with 0 when all held, 1 when any differed, 77 (skipped) where
#       network namespaces cannot be made.
#   tools/anfitriones.sh perder BIN
#       A run of 1 process on each host loses, once its clustering is under
#       way, process 0, process 2 (SIGKILL) or host 1's link (its interface
#       put down inside its namespace), the last with Open MPI watching its
#       daemons' connections (oob_tcp_keepalive_*) and with mpirun's
#       --timeout alone: mpirun and every process it still reaches must end
#       within a generous bound, with a status that is not 0, and leave an
#       existing vecpal_m.out as it was. Prints how long each took. Ends
#       with 0, 1 or 77 as comprobar.
#   tools/anfitriones.sh medir [--retardo MS[+JITTER]] [--procesos P]
#                        [--hilos T] [--veces N] BIN VECTORES CAMPOS
#       Times vecpal_m on the three hosts (P processes on each, default 1, of
#       T threads, default 1), N runs (default 3), printing each run's Texe_m
#       and their median; with --retardo every host's link delays each packet
#       MS milliseconds each way (vde_switch and wirefilter), and the round
#       trip between two hosts, idle and during the first run, is measured
#       with ping.
#
# BIN holds vecpal_s, vecpal_m and vecpal_gen. Needs root, iproute2 (ip
# netns), util-linux (unshare) and Open MPI; --retardo also needs vde2 and
# ping (iputils-ping). The namespaces, the
# bridge, the links and every process started inside them are removed on the
# way out, however it ends; the addresses (10.77.0.0/24) exist only inside
# those namespaces.
set -euo pipefail

uso() { sed -n '/^#   tools/,/^#$/p' "$0" >&2; exit 2; }
[ $# -ge 1 ] || uso
modo=$1
shift

retardo=""
procesos=1
hilos=1
veces=3
while [ $# -gt 0 ]; do
    case $1 in
    --retardo) retardo=$2; shift 2 ;;
    --procesos) procesos=$2; shift 2 ;;
    --hilos) hilos=$2; shift 2 ;;
    --veces) veces=$2; shift 2 ;;
    *) break ;;
    esac
done
case $modo in
comprobar) [ $# -eq 2 ] || uso ;;
perder) [ $# -eq 1 ] || uso ;;
medir) [ $# -eq 3 ] || uso ;;
*) uso ;;
esac
bin=$(cd "$1" && pwd)

NANFITRIONES=3
SUBRED=10.77.0
# The names of this run's namespaces: the bridge's, mpirun's front end and
# the hosts'; this shell's pid keeps runs at once apart.
prefijo=vpan$$
red=${prefijo}_red
frente=${prefijo}_frente
anfitrion() { echo "${prefijo}_a$1"; }
direccion() { echo "$SUBRED.$(($1 + 1))"; }
DIR_FRENTE=$SUBRED.100

saltar() { echo "anfitriones: SKIPPED: $*"; exit 77; }
fallo() { echo "anfitriones: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || saltar "network namespaces need root"
command -v ip >/dev/null && ip netns list >/dev/null 2>&1 || saltar "no 'ip netns' (iproute2)"
command -v unshare >/dev/null && unshare --uts true 2>/dev/null ||
    saltar "cannot give a process a host name of its own (unshare --uts)"
command -v mpirun >/dev/null || saltar "no mpirun (openmpi-bin)"
if [ -n "$retardo" ]; then
    command -v vde_switch >/dev/null && command -v wirefilter >/dev/null || fallo "--retardo needs vde2"
    command -v ping >/dev/null || fallo "--retardo needs ping (iputils-ping)"
fi

trabajo=$(mktemp -d "${TMPDIR:-/tmp}/vecpal_anfitriones.XXXXXX")
espacios=()
declare -A ip_de mac_de
mpirun_pid=""

# Ends every process inside this run's namespaces (by pid: none of them was
# there before this run made them), then removes the namespaces, which takes
# their links and the bridges with them. acabar_procesos alone ends one run
# and whatever it left.
acabar_procesos() {
    # mpirun may not end on SIGTERM while it waits for a host it lost: it has
    # 5 s, then SIGKILL.
    if [ -n "$mpirun_pid" ] && kill -0 "$mpirun_pid" 2>/dev/null; then
        kill "$mpirun_pid" 2>/dev/null
        local espera
        for ((espera = 0; espera < 50; ++espera)); do
            kill -0 "$mpirun_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$mpirun_pid" 2>/dev/null
        wait "$mpirun_pid" 2>/dev/null
    fi
    mpirun_pid=""
    local senal ns pid
    for senal in TERM KILL; do
        local quedan=0
        for ns in "${espacios[@]}"; do
            for pid in $(ip netns pids "$ns" 2>/dev/null); do
                kill -s "$senal" "$pid" 2>/dev/null && quedan=1
            done
        done
        [ $quedan -eq 0 ] && break
        sleep 0.5
    done
}
limpiar() {
    set +e
    trap '' INT TERM HUP
    acabar_procesos
    for ns in "${espacios[@]}"; do
        ip netns del "$ns" 2>/dev/null
    done
    rm -rf "$trabajo"
}
trap limpiar EXIT
trap 'exit 130' INT TERM HUP

en() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

nuevo_espacio() {
    ip netns add "$1" 2>/dev/null || saltar "cannot make network namespaces here (ip netns add failed)"
    espacios+=("$1")
    en "$1" ip link set lo up
}

# The network: a bridge in a namespace of its own, and each host and the
# front end a namespace linked to it by a veth pair.
montar_red() {
    nuevo_espacio "$red"
    en "$red" ip link add puente type bridge 2>/dev/null || saltar "cannot make a bridge inside a network namespace"
    en "$red" ip link set puente up
    local i
    for ((i = 0; i < NANFITRIONES; ++i)); do
        enlazar "$(anfitrion $i)" "a$i" "$(direccion $i)"
    done
    enlazar "$frente" frente "$DIR_FRENTE"
    # Every host knows the others' hardware addresses from the start: no
    # address resolution crosses the delayed links while a run is timed.
    local todos=("$frente") ns otro
    for ((i = 0; i < NANFITRIONES; ++i)); do
        todos+=("$(anfitrion $i)")
    done
    for ns in "${todos[@]}"; do
        for otro in "${todos[@]}"; do
            [ "$ns" = "$otro" ] && continue
            en "$ns" ip neigh replace "${ip_de[$otro]}" lladdr "${mac_de[$otro]}" dev eth0 nud permanent
        done
    done
}

# Namespace ns joined to the bridge by the veth pair eth0 (in ns) and lado
# (in the bridge's namespace), with address dir.
enlazar() {
    local ns=$1 lado=$2 dir=$3
    nuevo_espacio "$ns"
    en "$red" ip link add "$lado" type veth peer name eth0 netns "$ns" 2>/dev/null ||
        saltar "cannot link network namespaces (veth)"
    en "$red" ip link set "$lado" master puente up
    en "$ns" ip addr add "$dir/24" dev eth0
    en "$ns" ip link set eth0 up
    ip_de[$ns]=$dir
    mac_de[$ns]=$(en "$ns" cat /sys/class/net/eth0/address)
}

# Each host's link through a delay: its veth end leaves the bridge for a
# bridge of its own with the tap tA<i>; a hub (vde_switch) on tA<i> and a
# wirefilter between the hub and the tap tB<i>, which joins the network's
# bridge, delay every packet each way.
retrasar_enlaces() {
    local i
    for ((i = 0; i < NANFITRIONES; ++i)); do
        local A=tA$i B=tB$i propio=pa$i dir=$trabajo/vde$i
        en "$red" ip tuntap add dev "$A" mode tap
        en "$red" ip tuntap add dev "$B" mode tap
        en "$red" ip link add "$propio" type bridge
        en "$red" ip link set "a$i" nomaster
        en "$red" ip link set "a$i" master "$propio"
        en "$red" ip link set "$A" master "$propio"
        en "$red" ip link set "$B" master puente
        en "$red" ip link set "$propio" up
        en "$red" ip link set "$A" up
        en "$red" ip link set "$B" up
        en "$red" vde_switch --daemon --hub --tap "$A" --sock "$dir" </dev/null >"$trabajo/vde_switch$i.log" 2>&1
        en "$red" setsid -f sh -c "sleep infinity | wirefilter -v $dir:tap://$B -d $retardo" \
            </dev/null >"$trabajo/wirefilter$i.log" 2>&1
    done
    # Until every filter passes packets.
    local intentos
    for ((i = 1; i < NANFITRIONES; ++i)); do
        for ((intentos = 0; intentos < 100; ++intentos)); do
            en "$(anfitrion 0)" ping -c 1 -W 1 "$(direccion $i)" >/dev/null 2>&1 && break
            sleep 0.1
        done
        [ $intentos -lt 100 ] || fallo "the delayed link to host $i carries nothing (see wirefilter's log)"
    done
}

# The launcher mpirun calls instead of ssh: its first argument is the host
# (an address of this network), the rest the command to run there by a
# shell. It runs it in that host's namespace, under the host's own name (a
# namespace of host names of its own), so that Open MPI sees distinct nodes.
escribir_lanzador() {
    local i
    {
        echo '#!/bin/sh'
        echo 'destino=$1; shift'
        echo 'case $destino in'
        for ((i = 0; i < NANFITRIONES; ++i)); do
            echo "$(direccion $i)) ns=$(anfitrion $i); nombre=anfitrion$i ;;"
        done
        echo '*) echo "lanzador: unknown host $destino" >&2; exit 255 ;;'
        echo 'esac'
        echo 'exec ip netns exec "$ns" unshare --uts sh -c '"'"'hostname "$0" && exec sh -c "$1"'"'"' "$nombre" "$*"'
    } >"$trabajo/lanzador"
    chmod +x "$trabajo/lanzador"
}

# mpirun's bound on a run (--timeout, seconds) and its further options.
limite=120
opciones_mpirun=()

# vecpal_m across the hosts, p processes on each of t threads, in directory
# dir (on this machine's one file system, as a shared one would be), from
# mpirun on the front end, started in the background (mpirun_pid); its
# console output to dir/consola. en_anfitriones waits for it.
lanzar_en_anfitriones() {
    local p=$1 t=$2 dir=$3
    shift 3
    local lista="" i
    for ((i = 0; i < NANFITRIONES; ++i)); do
        lista+="${lista:+,}$(direccion $i):$p"
    done
    (
        cd "$dir"
        exec ip netns exec "$frente" mpirun --allow-run-as-root --timeout "$limite" -np $((p * NANFITRIONES)) \
            --host "$lista" --mca plm_rsh_agent "$trabajo/lanzador" --mca plm_rsh_no_tree_spawn 1 \
            --mca btl self,tcp --mca btl_tcp_if_include "$SUBRED.0/24" --mca oob_tcp_if_include "$SUBRED.0/24" \
            "${opciones_mpirun[@]}" --bind-to none -x OMP_NUM_THREADS="$t" "$bin/vecpal_m" "$@" >consola 2>errores
    ) &
    mpirun_pid=$!
}

en_anfitriones() {
    lanzar_en_anfitriones "$@"
    local estado=0
    wait "$mpirun_pid" || estado=$?
    mpirun_pid=""
    return $estado
}

# A console report with its timings masked.
sin_tiempos() { sed -E 's/^(t_lec|t_clust|t_camp|Texe_[sm]),[0-9]+\.[0-9]{6}$/\1,#/' "$1"; }
# vecpal_s's console output as vecpal_m's of np processes: its banner and its
# time's label.
como_distribuida() {
    sed -e "2s/^\*\*\* Ejecucion serie \*\*\*\$/*** Ejecucion distribuida: $1 procesos ***/" -e 's/^Texe_s,/Texe_m,/'
}

comprobar() {
    local datos
    datos=$(cd "$1" && pwd)
    # The generated set: 4,800 elements around 2 centres and 1,200 around 25,
    # so that the groups are of very unequal sizes and some are empty.
    "$(dirname "$0")/desiguales.sh" "$bin" "$trabajo/generado"
    local entradas=() d
    for d in "$datos"/*/; do
        [ -f "$d/vectores.txt" ] && [ -f "$d/campos.txt" ] && entradas+=("${d%/}")
    done
    entradas+=("$trabajo/generado")
    local fallos=0 e nombre forma p t
    for e in "${entradas[@]}"; do
        nombre=$(basename "$e")
        mkdir -p "$trabajo/s_$nombre"
        (cd "$trabajo/s_$nombre" && "$bin/vecpal_s" "$e/vectores.txt" "$e/campos.txt" >consola) ||
            fallo "vecpal_s failed on $nombre"
        for forma in 1x1 1x2 2x1; do
            p=${forma%x*}
            t=${forma#*x}
            local dir=$trabajo/m_${nombre}_$forma
            mkdir "$dir"
            local np=$((p * NANFITRIONES)) antes=$fallos
            local que="$nombre, $NANFITRIONES hosts of $p processes of $t threads"
            if ! en_anfitriones "$p" "$t" "$dir" "$e/vectores.txt" "$e/campos.txt"; then
                echo "FAILED: $que: mpirun ended with an error:" >&2
                cat "$dir/errores" >&2
                fallos=$((fallos + 1))
                continue
            fi
            if ! cmp -s "$trabajo/s_$nombre/vecpal_s.out" "$dir/vecpal_m.out"; then
                echo "DIFFERENT: $que: vecpal_m.out is not vecpal_s.out" >&2
                fallos=$((fallos + 1))
            fi
            if ! diff <(sin_tiempos "$trabajo/s_$nombre/consola" | como_distribuida $np) <(sin_tiempos "$dir/consola") >&2
            then
                echo "DIFFERENT: $que: the console report is not vecpal_s's" >&2
                fallos=$((fallos + 1))
            fi
            [ $fallos -eq $antes ] && echo "$que: same"
        done
    done
    # A failure on process 0 (a fields file that is not there): every
    # process ends with its status, 255, and its line is printed once.
    local dir=$trabajo/m_fallo que="a missing fields file, $NANFITRIONES hosts of 2 processes" estado=0
    mkdir "$dir" "$trabajo/s_fallo"
    (cd "$trabajo/s_fallo" && "$bin/vecpal_s" "$trabajo/generado/vectores.txt" no_existe.txt >consola) || true
    en_anfitriones 2 1 "$dir" "$trabajo/generado/vectores.txt" no_existe.txt || estado=$?
    if [ $estado -ne 255 ]; then
        echo "DIFFERENT: $que: status $estado, not 255" >&2
        fallos=$((fallos + 1))
    elif ! diff <(como_distribuida $((2 * NANFITRIONES)) <"$trabajo/s_fallo/consola") "$dir/consola" >&2; then
        echo "DIFFERENT: $que: the console output is not vecpal_s's" >&2
        fallos=$((fallos + 1))
    else
        echo "$que: same"
    fi
    [ $fallos -eq 0 ] || fallo "$fallos runs differed from vecpal_s's"
    echo "anfitriones: every run across the hosts gave vecpal_s's output"
}

# Whether pid is a process of vecpal_m (by its program: the process may
# have executed itself again).
es_vecpal_m() { [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$bin/vecpal_m" ]; }

# The pid of vecpal_m's process of rank r in namespace ns, or nothing.
proceso_de_rango() {
    local ns=$1 r=$2 pid
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
        es_vecpal_m "$pid" || continue
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "OMPI_COMM_WORLD_RANK=$r" && echo "$pid"
    done
}

# vecpal_m's processes left on the hosts, but host `salvo`'s.
quedan_procesos() {
    local salvo=${1:--1} i pid n=0
    for ((i = 0; i < NANFITRIONES; ++i)); do
        [ $i -eq "$salvo" ] && continue
        for pid in $(ip netns pids "$(anfitrion $i)" 2>/dev/null); do
            es_vecpal_m "$pid" && n=$((n + 1))
        done
    done
    echo $n
}

. "$(dirname "$0")/esperar_perdida.sh"

# One loss in a run: vecpal_m on the hosts (1 process each) is started in
# dir over an existing vecpal_m.out, and once the console shows the
# clustering under way (its first index line) the loss is made: "proceso R"
# kills rank R, on host R (SIGKILL); "enlace I" puts host I's interface down
# inside its namespace. Then mpirun, and every process of the run on the
# hosts still reached, must end within `plazo` seconds (a bound well above
# what it takes, so that load cannot fail it), mpirun's status must not be
# 0 and vecpal_m.out must keep its bytes. Prints how long each took.
un_fallo() {
    local que=$1 perdida=$2 plazo=$3 dir=$4
    shift 4
    mkdir "$dir"
    echo "a results file of an earlier run" >"$dir/vecpal_m.out"
    cp "$dir/vecpal_m.out" "$dir/previo"
    lanzar_en_anfitriones 1 1 "$dir" "$@"
    local espera
    for ((espera = 0; espera < 600; ++espera)); do
        grep -q '^CVI/ngrupos: ' "$dir/consola" 2>/dev/null && break
        kill -0 "$mpirun_pid" 2>/dev/null || break
        sleep 0.1
    done
    if ! kill -0 "$mpirun_pid" 2>/dev/null || ! grep -q '^CVI/ngrupos: ' "$dir/consola"; then
        echo "FAILED: $que: the run ended, or showed no clustering within a minute, before the loss" >&2
        cat "$dir/errores" >&2
        return 1
    fi
    local tipo=${perdida% *} cual=${perdida#* } t0 cortado=-1 pid
    t0=$(ahora)
    case $tipo in
    proceso)
        pid=$(proceso_de_rango "$(anfitrion "$cual")" "$cual")
        [ -n "$pid" ] || { echo "FAILED: $que: no process of rank $cual on host $cual" >&2; return 1; }
        kill -KILL "$pid"
        ;;
    enlace)
        en "$(anfitrion "$cual")" ip link set eth0 down
        cortado=$cual
        ;;
    esac
    local fin_mpirun="" fin_todos="" estado=""
    esperar_el_final "$t0" "$plazo" "quedan_procesos $cortado" "$dir" "$que" loss || return 1
    local resto=""
    [ "$cortado" -ge 0 ] && resto=", $(quedan_procesos) left on the cut host (ended by this check)"
    echo "$que: mpirun ended after $fin_mpirun s with status $estado, every process it reaches after" \
        "$fin_todos s$resto; vecpal_m.out as it was; mpirun said: $(grep -m1 -E '[a-z]{3}' "$dir/errores")"
}

# un_fallo, and then whatever its run left is ended and every link is up
# again, however it went.
tras_un_fallo() {
    local estado=0 i
    un_fallo "$@" || estado=$?
    set +e
    acabar_procesos
    for ((i = 0; i < NANFITRIONES; ++i)); do
        en "$(anfitrion $i)" ip link set eth0 up
    done
    set -e
    return $estado
}

# Open MPI's own watch on its daemons' connections (TCP keepalive on the
# out-of-band channel): a host that stops answering is given up after
# 5 + 3 x 2 seconds, and the job aborted.
VIGILANCIA=(--mca oob_tcp_keepalive_time 5 --mca oob_tcp_keepalive_intvl 2 --mca oob_tcp_keepalive_probes 3)

perder() {
    local datos=$trabajo/perdida
    mkdir "$datos"
    # Enough work for the clustering to go on for seconds after its first
    # count: 211,640 elements around 300 wide centres.
    (cd "$datos" && "$bin/vecpal_gen" 211640 7 300 vectores.txt campos.txt 1.0 >/dev/null)
    local entrada=("$datos/vectores.txt" "$datos/campos.txt") fallos=0
    # A case: what is lost, mpirun's --timeout, whether Open MPI watches its
    # daemons, the bound on the end (seconds after the loss).
    local casos=(
        "process 0, on host 0, killed|proceso 0|120|no|30"
        "process 2, on host 2, killed|proceso 2|120|no|30"
        "host 1's link cut, Open MPI watching its daemons|enlace 1|120|si|60"
        "host 1's link cut, mpirun --timeout 30|enlace 1|30|no|90"
    )
    local caso que perdida vigilar plazo n=0
    for caso in "${casos[@]}"; do
        IFS='|' read -r que perdida limite vigilar plazo <<<"$caso"
        opciones_mpirun=()
        [ "$vigilar" = si ] && opciones_mpirun=("${VIGILANCIA[@]}")
        n=$((n + 1))
        tras_un_fallo "$que" "$perdida" "$plazo" "$trabajo/perdida_$n" "${entrada[@]}" || fallos=$((fallos + 1))
    done
    [ $fallos -eq 0 ] || fallo "$fallos of ${#casos[@]} losses were not handled"
    echo "anfitriones: every loss ended the run in time and left vecpal_m.out as it was"
}

mediana() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

medir() {
    local vectores campos
    vectores=$(realpath "$1")
    campos=$(realpath "$2")
    if [ -n "$retardo" ]; then
        retrasar_enlaces
        # The round trip between two hosts, idle and while a run loads the
        # links.
        echo "round trip host 0 to host 1, idle: $(en "$(anfitrion 0)" ping -c 5 -i 0.2 -q "$(direccion 1)" | tail -1)"
    fi
    local dir=$trabajo/medir r tiempos=() ping_pid=""
    mkdir "$dir"
    for ((r = 0; r < veces; ++r)); do
        if [ -n "$retardo" ] && [ "$r" -eq 0 ]; then
            ip netns exec "$(anfitrion 0)" ping -i 0.05 -q "$(direccion 1)" >"$trabajo/ping" 2>&1 &
            ping_pid=$!
        fi
        if ! en_anfitriones "$procesos" "$hilos" "$dir" "$vectores" "$campos"; then
            cat "$dir/errores" >&2
            fallo "vecpal_m failed"
        fi
        if [ -n "$ping_pid" ]; then
            kill -INT "$ping_pid"
            wait "$ping_pid" || true
            ping_pid=""
            echo "round trip host 0 to host 1, during the first run: $(tail -1 "$trabajo/ping")"
        fi
        tiempos+=("$(grep -E '^Texe_m,' "$dir/consola" | cut -d, -f2)")
        echo "run $((r + 1)): Texe_m ${tiempos[-1]}"
    done
    echo "median Texe_m $(printf '%s\n' "${tiempos[@]}" | mediana)" \
        "($NANFITRIONES hosts x $procesos processes x $hilos threads, delay ${retardo:-0} ms)"
}

montar_red
escribir_lanzador
case $modo in
comprobar) comprobar "$2" ;;
perder) perder ;;
medir) medir "$2" "$3" ;;
esac
