#!/usr/bin/env bash
# How the run scales with the machine's processors: vecpal_s beside vecpal_p
# with 1, 2, 4, 8 and P threads (P = the processors this process may run on),
# vecpal_m as P processes of one thread and as 2 processes of P/2 threads,
# and the probe of the machine's own scaling (bench/vecpal_sonda_hilos) with
# 1, 2, 4, 8 and P threads, in paired rounds; every results file and console
# report must have vecpal_s's bytes (timings, banner and time's label aside).
#
#   bench/escalado.sh [--rondas N] [set ...]
#
# The sets are bench/datos/SET_vectores.txt and SET_campos.txt (made by
# bench/comparar.sh and bench/datos.sh); by default completo, real, dominante
# and medio, with 3 rounds each (9 on medio, whose runs are short). Each
# round runs every configuration once, the order turned by one place from
# round to round and reversed every other round, so that none always follows
# the same one; the ratios are each round's, then their median.
#
# Prints per set, medians over the rounds:
#   Texe (s), CPU (s): wall time (Texe_s, Texe_p or Texe_m) and processor
#     time (user + system, of every process) of each configuration;
#   s/x: vecpal_s's Texe ÷ its Texe (for the probe: 1 thread's ÷ its);
#   CPU/s: its processor time ÷ vecpal_s's (the probe's ÷ its 1 thread's);
#   /probe: its s/x ÷ the probe's s/x at the same processors in all.
# Exits 1 when any output differed.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
rondas_fijas=
if [ "${1:-}" = --rondas ]; then
    rondas_fijas=$2
    shift 2
fi
conjuntos=("$@")
[ ${#conjuntos[@]} -gt 0 ] || conjuntos=(completo real dominante medio)
"$raiz/tools/requisitos.sh" time
cd "$raiz"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset release -DVECPAL_BENCH=ON >/dev/null
cmake --build --preset release --target vecpal_s vecpal_p vecpal_m vecpal_gen vecpal_sonda_hilos >/dev/null
"$raiz/bench/datos.sh" "${conjuntos[@]}"
bin=$raiz/build/release
datos=$raiz/bench/datos
P=$(nproc)
mitad=$(( P / 2 > 0 ? P / 2 : 1 ))
raiz_mpi=()
[ "$(id -u)" -ne 0 ] || raiz_mpi=(--allow-run-as-root)

trabajo=$(mktemp -d "${TMPDIR:-/tmp}/vecpal_escalado.XXXXXX")
trap 'rm -rf "$trabajo"' EXIT
# The console report without what differs between the programs: the banner
# (its first three lines), the timing values and the time's label.
informe() { sed -E '1,3d; s/^(t_lec|t_clust|t_camp|Texe_[spm]),.*/\1,#/; s/^Texe_[spm],/Texe,/' "$1"; }
valor() { grep -E "^$2," "$1" | cut -d, -f2; }
mediana() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# The configurations: name, then the processors they use in all (for the
# probe beside them).
configs=(s p1 p2 p4 p8 "p$P" "m$P" "m2x$mitad" sonda1 sonda2 sonda4 sonda8 "sonda$P")
[ $(( 2 * mitad )) -eq "$P" ] || configs+=("sonda$(( 2 * mitad ))")
usa() {
    case $1 in
        s) echo 1 ;;
        p*) echo "${1#p}" ;;
        m2x*) echo $(( 2 * ${1#m2x} )) ;;
        m*) echo "${1#m}" ;;
        sonda*) echo "${1#sonda}" ;;
    esac
}

# Runs configuration $1 on set $2 in directory $3, with the Texe_s of the
# round's vecpal_s in $4 (the probe's work); leaves the wall and processor
# time in $3/tiempos.
correr() {
    local c=$1 conjunto=$2 dir=$3 segundos=$4
    local v=$datos/${conjunto}_vectores.txt f=$datos/${conjunto}_campos.txt
    mkdir -p "$dir"
    cd "$dir"
    case $c in
        s) /usr/bin/time -f '%U %S' -o cpu "$bin/vecpal_s" "$v" "$f" > salida
           echo "$(valor salida Texe_s) $(awk '{print $1 + $2}' cpu)" > tiempos ;;
        p*) OMP_NUM_THREADS=${c#p} /usr/bin/time -f '%U %S' -o cpu "$bin/vecpal_p" "$v" "$f" > salida
            echo "$(valor salida Texe_p) $(awk '{print $1 + $2}' cpu)" > tiempos ;;
        m2x*) OMP_NUM_THREADS=${c#m2x} /usr/bin/time -f '%U %S' -o cpu mpirun "${raiz_mpi[@]}" -np 2 --bind-to none \
                  -x OMP_NUM_THREADS "$bin/vecpal_m" "$v" "$f" > salida
              echo "$(valor salida Texe_m) $(awk '{print $1 + $2}' cpu)" > tiempos ;;
        m*) OMP_NUM_THREADS=1 /usr/bin/time -f '%U %S' -o cpu mpirun "${raiz_mpi[@]}" -np "${c#m}" \
                -x OMP_NUM_THREADS "$bin/vecpal_m" "$v" "$f" > salida
            echo "$(valor salida Texe_m) $(awk '{print $1 + $2}' cpu)" > tiempos ;;
        sonda*) OMP_NUM_THREADS=${c#sonda} /usr/bin/time -f '%U %S' -o cpu "$bin/bench/vecpal_sonda_hilos" "$segundos" \
                    > salida
                echo "$(grep -oE ': [0-9.]+ s' salida | tr -d ': s') $(awk '{print $1 + $2}' cpu)" > tiempos ;;
    esac
    cd "$raiz"
}

fallo=0
for conjunto in "${conjuntos[@]}"; do
    rondas=${rondas_fijas:-3}
    [ -n "$rondas_fijas" ] || [ "$conjunto" != medio ] || rondas=9
    cat "$datos/${conjunto}_vectores.txt" "$datos/${conjunto}_campos.txt" > /dev/null
    # The reference: one vecpal_s run before the rounds.
    correr s "$conjunto" "$trabajo/$conjunto-ref" 0
    ref=$trabajo/$conjunto-ref
    : > "$trabajo/$conjunto.filas"
    n=${#configs[@]}
    for r in $(seq "$rondas"); do
        orden=()
        for i in $(seq 0 $(( n - 1 ))); do
            orden+=("${configs[$(( (i + r - 1) % n ))]}")
        done
        if [ $(( r % 2 )) -eq 0 ]; then
            mapfile -t orden < <(printf '%s\n' "${orden[@]}" | tac)
        fi
        # The probe does as much work as this round's vecpal_s took: it runs
        # after vecpal_s, whose time it takes from the reference run until
        # then.
        segundos=$(valor "$ref/salida" Texe_s)
        declare -A medida=()
        for c in "${orden[@]}"; do
            dir=$trabajo/$conjunto-$c-$r
            correr "$c" "$conjunto" "$dir" "$segundos"
            medida[$c]=$(cat "$dir/tiempos")
            [ "$c" != s ] || segundos=$(cut -d' ' -f1 "$dir/tiempos")
            case $c in
                s | p* | m*)
                    prog=vecpal_${c:0:1}
                    if ! cmp -s "$dir/$prog.out" "$ref/vecpal_s.out" ||
                        ! cmp -s <(informe "$dir/salida") <(informe "$ref/salida"); then
                        echo "$conjunto: $c: DIFFERENT from vecpal_s"
                        fallo=1
                    fi ;;
            esac
        done
        linea=
        for c in "${configs[@]}"; do
            linea+="${medida[$c]} "
        done
        echo "$linea" >> "$trabajo/$conjunto.filas"
        unset medida
    done
    filas=$trabajo/$conjunto.filas
    # The columns of the probe with one thread.
    for j in $(seq 0 $(( n - 1 ))); do
        [ "${configs[$j]}" != sonda1 ] || uno=$(( 2 * j + 1 ))
    done
    columna() { awk -v c="$1" '{print $c}' "$filas" | mediana; }
    echo
    echo "set $conjunto: $(head -n 1 "$datos/${conjunto}_vectores.txt") elements, $rondas rounds, P = $P"
    printf '%-16s %9s %9s %8s %8s %8s\n' "" "Texe (s)" "CPU (s)" "s/x" "CPU/s" "/probe"
    for i in $(seq 0 $(( n - 1 ))); do
        c=${configs[$i]}
        t=$(( 2 * i + 1 ))
        if [[ $c == sonda* ]]; then
            base=$uno
            printf '%-16s %9s %9s %7.2fx %7.2fx\n' "probe ${c#sonda}" "$(columna $t)" "$(columna $((t + 1)))" \
                "$(awk -v a=$base -v b=$t '{print $a / $b}' "$filas" | mediana)" \
                "$(awk -v a=$((base + 1)) -v b=$((t + 1)) '{print $b / $a}' "$filas" | mediana)"
            continue
        fi
        # The probe at the same processors in all.
        sonda=
        for j in $(seq 0 $(( n - 1 ))); do
            [ "${configs[$j]}" != "sonda$(usa "$c")" ] || sonda=$(( 2 * j + 1 ))
        done
        nombre=$c
        case $c in
            s) nombre=vecpal_s ;;
            p*) nombre="vecpal_p ${c#p}" ;;
            m2x*) nombre="vecpal_m 2x${c#m2x}" ;;
            m*) nombre="vecpal_m ${c#m}x1" ;;
        esac
        frente=
        if [ -n "$sonda" ]; then
            frente=$(awk -v t=$t -v o=$sonda -v b=$uno '{print ($1 / $t) / ($b / $o)}' "$filas" | mediana)
            frente=$(printf '%7.2fx' "$frente")
        fi
        printf '%-16s %9s %9s %7.2fx %7.2fx %s\n' "$nombre" "$(columna $t)" "$(columna $((t + 1)))" \
            "$(awk -v t=$t '{print $1 / $t}' "$filas" | mediana)" \
            "$(awk -v t=$((t + 1)) '{print $t / $2}' "$filas" | mediana)" "$frente"
    done
done
exit $fallo
