#!/usr/bin/env bash
# The benchmark: builds the fast program, its multi-threaded sibling vecpal_p
# and the literal-loop program, runs
# both in turn (the fast one three times, its phases the median) on a
# full-capacity set (211,640 elements around 60 centres), on
# a set of 40,000 elements and on a real-data set (the 70,000 images of
# Fashion-MNIST, from Debian's dataset-fashion-mnist, by vecpal_imagenes),
# checks that their outputs are identical (timing values masked) and prints
# the phase timings, their ratios, the peak memory of both and the clustering
# phase split into k-means runs and index (both programs on the real set; of
# the fast program, the run of three with the median k-means cost),
# and vecpal_p with 1, 2 and 8 threads beside vecpal_s in turn (Texe and
# processor time, paired medians of five rounds, sixteen on the 40,000 set,
# whose runs take a tenth of the others' and move most with the machine's
# state), with identical results,
# and beside them the probe of the machine's own scaling with threads
# (vecpal_sonda_hilos, as much arithmetic as vecpal_s's run took: the floor);
# then the memory of both programs (static tables, a run of
# 200 elements, the 40,000 under an address-space limit); then runs the
# micro-benchmarks of the kernels.
#
#   bench/comparar.sh [--sin-micro]
#
# The data sets are made by bench/datos.sh (fixed seeds) and cached in bench/datos/.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
"$raiz/tools/requisitos.sh" bc time dataset-fashion-mnist
cd "$raiz"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset release -DVECPAL_BENCH=ON >/dev/null
cmake --build --preset release --target vecpal_s vecpal_s_literal vecpal_p vecpal_gen vecpal_imagenes vecpal_micro \
    vecpal_poda vecpal_poda_p vecpal_sonda_hilos >/dev/null
rapido=$raiz/build/release/vecpal_s
paralelo=$raiz/build/release/vecpal_p
literal=$raiz/build/release/vecpal_s_literal

datos=$raiz/bench/datos
"$raiz/bench/datos.sh" completo medio pequeno real

trabajo=$(mktemp -d "${TMPDIR:-/tmp}/vecpal_bench.XXXXXX")
trap 'rm -rf "$trabajo"' EXIT
enmascarar() { sed -E 's/^(t_lec|t_clust|t_camp|Texe_s|Texe_p),[0-9]+\.[0-9]{6}$/\1,#/' "$1"; }
valor() { grep -E "^$2," "$1" | cut -d, -f2; }
# Of three runs of a clustering split (vecpal_poda), the one whose k-means
# cost per element and iteration is the median: one run swings by a fifth
# with this machine's speed.
reparto_mediano() {
    local r
    for r in 1 2 3; do
        local linea
        linea=$("$@" 2>&1 | tr '\n' ' ' | sed 's/ $//')
        echo "$(echo "$linea" | grep -oE '\([0-9.]+ ns per element' | tr -d '(' | cut -d' ' -f1)|$linea"
    done | sort -t'|' -k1,1 -g | sed -n 2p | cut -d'|' -f2-
}

fallo=0
for conjunto in completo medio real; do
    for prog in rapido literal; do
        dir="$trabajo/$conjunto-$prog"
        mkdir -p "$dir"
        binario=$rapido
        [ "$prog" = literal ] && binario=$literal
        # The same start for both programs: the input files in the page
        # cache (this machine gives cached files back to the host after a
        # while), so that t_lec measures the reading and not the disk.
        cat "$datos/${conjunto}_vectores.txt" "$datos/${conjunto}_campos.txt" > /dev/null
        (cd "$dir" && /usr/bin/time -f '%M' -o memoria \
            "$binario" "$datos/${conjunto}_vectores.txt" "$datos/${conjunto}_campos.txt" > salida)
    done
    a="$trabajo/$conjunto-rapido"
    b="$trabajo/$conjunto-literal"
    if cmp -s <(enmascarar "$a/salida") <(enmascarar "$b/salida") && cmp -s "$a/vecpal_s.out" "$b/vecpal_s.out"; then
        iguales="identical"
    else
        iguales="DIFFERENT"
        fallo=1
    fi
    # Two more runs of the fast program, after the literal one: this
    # machine's speed drifts over minutes, and the fast column gives the
    # median of the three (each with the same output).
    for r in 2 3; do
        dir="$trabajo/$conjunto-rapido$r"
        mkdir -p "$dir"
        cat "$datos/${conjunto}_vectores.txt" "$datos/${conjunto}_campos.txt" > /dev/null
        (cd "$dir" && "$rapido" "$datos/${conjunto}_vectores.txt" "$datos/${conjunto}_campos.txt" > salida)
        if ! cmp -s <(enmascarar "$dir/salida") <(enmascarar "$a/salida") || ! cmp -s "$dir/vecpal_s.out" "$a/vecpal_s.out"; then
            iguales="DIFFERENT"
            fallo=1
        fi
    done
    n=$(head -n 1 "$datos/${conjunto}_vectores.txt")
    ng=$(grep -m1 -oE 'Numero de clusteres: [0-9]+' "$a/salida" | grep -oE '[0-9]+$')
    echo
    echo "set $conjunto: $n elements, $(grep -c CVI "$a/salida") counts tried, $ng groups kept; outputs $iguales"
    printf '%-8s %12s %12s %9s   %s\n' phase "fast (s)" "literal (s)" ratio "fast runs (s)"
    for fase in t_lec t_clust t_camp Texe_s; do
        tres=$(for d in "$a" "$a"2 "$a"3; do valor "$d/salida" $fase; done | sort -n | tr '\n' ' ')
        x=$(echo "$tres" | cut -d' ' -f2)
        y=$(valor "$b/salida" $fase)
        printf '%-8s %12s %12s %8.1fx   %s\n' "$fase" "$x" "$y" "$(echo "$y / $x" | bc -l)" "$tres"
    done
    printf '%-8s %9s MiB %9s MiB %8.2fx\n' "peak RSS" "$(( $(cat "$a/memoria") / 1024 ))" \
        "$(( $(cat "$b/memoria") / 1024 ))" "$(echo "$(cat "$a/memoria") / $(cat "$b/memoria")" | bc -l)"
    # The literal assignment evaluates nvec * ngrupos distances per iteration.
    echo "clustering, fast:    $(reparto_mediano "$raiz/build/release/bench/vecpal_poda" "$datos/${conjunto}_vectores.txt")"
    if [ "$conjunto" = real ]; then
        echo "clustering, literal: $("$raiz/build/release/bench/vecpal_poda" --literal "$datos/${conjunto}_vectores.txt" 2>&1)"
    fi
    # The same parts in vecpal_p, with their processor time.
    for hilos in 1 2 8; do
        echo "clustering, vecpal_p: $(OMP_NUM_THREADS=$hilos "$raiz/build/release/bench/vecpal_poda_p" \
            "$datos/${conjunto}_vectores.txt" 2>&1 | tr '\n' ' ')"
    done
    # vecpal_p with 1, 2 and 8 threads beside vecpal_s, in turn for five
    # rounds, sixteen on the 40,000 set (this machine's speed drifts, and its
    # two processors need not run at the same speed): the same results file
    # under its own name, the same report but for its banner and last label.
    # Texe and the processor time (user + system) of each run; the ratios are
    # the medians of each round's. The four programs run in one of four orders in turn, in which
    # each program follows each other one once and each comes first once
    # (after the probe of the round before): a run here depends on the one
    # before it (vecpal_s took 0.35-0.37 s on the 40,000 set right after
    # another vecpal_s, 0.41-0.45 s after a vecpal_p run or a pause, in one
    # spell), and a fixed order would favour one of them in every round alike.
    # The speed of each processor just before (a 2-thread run has one of
    # each, vecpal_s whichever it gets): the whole density, its kernel alone
    # and the kernel's probe pinned to each, ns a pair. They need not agree:
    # the kernel's loads can be slow on a processor whose arithmetic is not.
    printf 'processors, ns a pair (densidad/avx512_fma, nucleo_densidad/avx512_fma, sonda/avx512_fma):'
    for cpu in $(seq 0 $(( $(nproc) - 1 ))); do
        printf ' %s:' "$cpu"
        for b in densidad nucleo_densidad sonda; do
            printf ' %s' "$(taskset -c "$cpu" "$raiz/build/release/bench/vecpal_micro" \
                --benchmark_filter="^$b/avx512_fma\$" 2>/dev/null | grep -oE 'ns_por_item=[0-9.]+' | cut -d= -f2)"
        done
    done
    echo
    rondas=5
    if [ "$conjunto" = medio ]; then
        rondas=16
    fi
    : > "$trabajo/$conjunto-pares"
    # 0 for vecpal_s, else vecpal_p's threads.
    ordenes=("0 1 8 2" "1 2 0 8" "2 8 1 0" "8 0 2 1")
    for r in $(seq "$rondas"); do
        declare -A medida=()
        for hilos in ${ordenes[$(( (r - 1) % 4 ))]}; do
            dir="$trabajo/$conjunto-p$hilos-$r"
            mkdir -p "$dir"
            if [ "$hilos" = 0 ]; then
                (cd "$dir" && /usr/bin/time -f '%U %S' -o cpu "$rapido" "$datos/${conjunto}_vectores.txt" \
                    "$datos/${conjunto}_campos.txt" > salida)
                etiqueta=Texe_s
            else
                (cd "$dir" && OMP_NUM_THREADS=$hilos /usr/bin/time -f '%U %S' -o cpu "$paralelo" \
                    "$datos/${conjunto}_vectores.txt" "$datos/${conjunto}_campos.txt" > salida)
                etiqueta=Texe_p
                if ! cmp -s "$dir/vecpal_p.out" "$a/vecpal_s.out" ||
                    ! cmp -s <(enmascarar "$dir/salida" | sed -e 1,3d -e 's/^Texe_p,/Texe_s,/') \
                        <(enmascarar "$a/salida" | sed -e 1,3d); then
                    echo "vecpal_p with $hilos threads: DIFFERENT"
                    fallo=1
                fi
            fi
            medida[$hilos]="$(valor "$dir/salida" $etiqueta) $(awk '{print $1 + $2}' "$dir/cpu") "
        done
        linea="${medida[0]}${medida[1]}${medida[2]}${medida[8]}"
        # The machine's own scaling, as the floor of vecpal_p's: the probe
        # with 1, 2 and 8 threads on as much arithmetic as vecpal_s took
        # this round, in regions of about a millisecond.
        segundos=$(echo "$linea" | cut -d' ' -f1)
        for hilos in 1 2 8; do
            OMP_NUM_THREADS=$hilos /usr/bin/time -f '%U %S' -o "$trabajo/sonda-cpu" \
                "$raiz/build/release/bench/vecpal_sonda_hilos" "$segundos" > "$trabajo/sonda"
            linea+="$(grep -oE ': [0-9.]+ s' "$trabajo/sonda" | tr -d ': s') $(awk '{print $1 + $2}' "$trabajo/sonda-cpu") "
        done
        echo "$linea" >> "$trabajo/$conjunto-pares"
    done
    # Columns: Texe and processor time of vecpal_s, of 1, 2 and 8 threads.
    mediana() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
    printf '%-14s %9s %9s %12s %14s\n' "" "Texe (s)" "CPU (s)" "s/p (Texe)" "CPU / s's CPU"
    printf '%-14s %9s %9s\n' vecpal_s "$(awk '{print $1}' "$trabajo/$conjunto-pares" | mediana)" \
        "$(awk '{print $2}' "$trabajo/$conjunto-pares" | mediana)"
    col=3
    for hilos in 1 2 8; do
        printf '%-14s %9s %9s %11.2fx %13.2fx\n' "vecpal_p $hilos" \
            "$(awk -v c=$col '{print $c}' "$trabajo/$conjunto-pares" | mediana)" \
            "$(awk -v c=$((col + 1)) '{print $(c)}' "$trabajo/$conjunto-pares" | mediana)" \
            "$(awk -v c=$col '{print $1 / $c}' "$trabajo/$conjunto-pares" | mediana)" \
            "$(awk -v c=$((col + 1)) '{print $c / $2}' "$trabajo/$conjunto-pares" | mediana)"
        col=$((col + 2))
    done
    printf '%-14s %9s\n' "8 / 2 threads" "$(awk '{print $7 / $5}' "$trabajo/$conjunto-pares" | mediana)"
    # The probe: its 2 and 8 threads against its 1 (Texe and processor time
    # as for vecpal_p against vecpal_s).
    for par in "2 11" "8 13"; do
        read -r hilos col <<< "$par"
        printf '%-14s %9s %9s %11.2fx %13.2fx\n' "probe $hilos" \
            "$(awk -v c=$col '{print $c}' "$trabajo/$conjunto-pares" | mediana)" \
            "$(awk -v c=$((col + 1)) '{print $c}' "$trabajo/$conjunto-pares" | mediana)" \
            "$(awk -v c=$col '{print $9 / $c}' "$trabajo/$conjunto-pares" | mediana)" \
            "$(awk -v c=$((col + 1)) '{print $c / $10}' "$trabajo/$conjunto-pares" | mediana)"
    done
    printf '%-14s %9s\n' "probe 8 / 2" "$(awk '{print $13 / $11}' "$trabajo/$conjunto-pares" | mediana)"
done

# Memory. The program's global tables: mvec, mcam, listag and info_cam.
tablas_globales=$(( 211640 * 40 * 4 + 211640 * 23 * 4 + 100 * (211640 * 4 + 4) + 23 * 16 ))
echo
echo "memory"
printf '%-34s %14s %14s\n' "" fast literal
printf '%-34s %14s %14s   (global tables %d bytes)\n' "bss (bytes)" \
    "$(size "$rapido" | awk 'NR == 2 {print $3}')" "$(size "$literal" | awk 'NR == 2 {print $3}')" "$tablas_globales"
fila=()
for binario in "$rapido" "$literal"; do
    dir=$(mktemp -d "$trabajo/memoria.XXXXXX")
    (cd "$dir" && /usr/bin/time -f '%M' -o memoria \
        "$binario" "$datos/pequeno_vectores.txt" "$datos/pequeno_campos.txt" > salida)
    fila+=("$(cat "$dir/memoria") KiB")
done
printf '%-34s %14s %14s\n' "peak RSS, 200 elements" "${fila[@]}"
for conjunto in medio completo real; do
    printf '%-34s %14s %14s\n' "peak RSS, $(head -n 1 "$datos/${conjunto}_vectores.txt") elements" \
        "$(cat "$trabajo/$conjunto-rapido/memoria") KiB" "$(cat "$trabajo/$conjunto-literal/memoria") KiB"
done
# The 40,000 under ulimit -v 250000: the fast program must complete, with the
# output of the literal program without a limit.
fila=()
for binario in "$rapido"; do
    dir=$(mktemp -d "$trabajo/limite.XXXXXX")
    estado=0
    (cd "$dir" && ulimit -v 250000 && \
        "$binario" "$datos/medio_vectores.txt" "$datos/medio_campos.txt" > salida) || estado=$?
    if [ "$estado" -eq 0 ] && cmp -s <(enmascarar "$dir/salida") <(enmascarar "$trabajo/medio-literal/salida") &&
        cmp -s "$dir/vecpal_s.out" "$trabajo/medio-literal/vecpal_s.out"; then
        fila+=("identical")
    else
        fila+=("FAILED ($estado)")
        fallo=1
    fi
done
printf '%-34s %14s\n' "40000 elements, ulimit -v 250000" "${fila[@]}"

if [ "${1:-}" != "--sin-micro" ]; then
    echo
    "$raiz/build/release/bench/vecpal_micro" --benchmark_min_time=0.5
fi
exit $fallo
