# Sourced by the checks that lose a process or a host of a vecpal_m run
# (tools/fallos.sh, tools/anfitriones.sh): the wait for the run's end after
# the loss, bounded, and what it must have left.
#
#   esperar_el_final T0 PLAZO "QUEDAN ..." DIR QUE SUCESO
#
# After the loss at T0 (ahora), within PLAZO seconds: mpirun ($mpirun_pid,
# set to "" once it has ended) must end, and then the command QUEDAN ... must
# print 0 (how many of the run's processes are left); mpirun's status must
# not be 0, and DIR/vecpal_m.out must have the bytes of DIR/previo. Sets
# fin_mpirun, fin_todos (seconds after T0) and estado, which the caller
# declares local; on a failure prints
# lines naming QUE and SUCESO (the loss, as "kill" or "loss") and DIR/errores
# on standard error, and returns 1.

ahora() { date +%s.%N; }
segundos_desde() { awk -v a="$1" -v b="$(ahora)" 'BEGIN {printf "%.1f", b - a}'; }

esperar_el_final() {
    local t0=$1 plazo=$2 quedan_cmd=$3 dir=$4 que=$5 suceso=$6
    fin_mpirun="" fin_todos="" estado=""
    # Bounded waits: a run left hanging fails the check instead of holding it.
    local espera
    for ((espera = 0; espera < plazo * 10; ++espera)); do
        if [ -z "$fin_mpirun" ] && ! kill -0 "$mpirun_pid" 2>/dev/null; then
            fin_mpirun=$(segundos_desde "$t0")
            estado=0
            wait "$mpirun_pid" || estado=$?
            mpirun_pid=""
        fi
        if [ -n "$fin_mpirun" ] && [ "$($quedan_cmd)" -eq 0 ]; then
            fin_todos=$(segundos_desde "$t0")
            break
        fi
        sleep 0.1
    done
    local fallos=0
    if [ -z "$fin_mpirun" ]; then
        echo "FAILED: $que: mpirun still running $plazo s after the $suceso" >&2
        fallos=1
    elif [ -z "$fin_todos" ]; then
        echo "FAILED: $que: $($quedan_cmd) processes still running $plazo s after the $suceso" >&2
        fallos=1
    elif [ "$estado" -eq 0 ]; then
        echo "FAILED: $que: mpirun's status is 0" >&2
        fallos=1
    fi
    if ! cmp -s "$dir/previo" "$dir/vecpal_m.out"; then
        echo "FAILED: $que: vecpal_m.out changed" >&2
        fallos=1
    fi
    [ $fallos -eq 0 ] || { cat "$dir/errores" >&2; return 1; }
}
