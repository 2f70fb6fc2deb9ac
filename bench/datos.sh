#!/usr/bin/env bash
# Makes the benchmark's data sets in bench/datos/ (ignored by git), each only
# when it is missing or its arguments changed (its .args file holds them):
#
#   bench/datos.sh [set ...]      (by default every set)
#
#   completo   211,640 elements around 60 centres (the full capacity)
#   medio      40,000 elements around 60 centres
#   pequeno    200 elements around 8 centres
#   real       the 70,000 images of Fashion-MNIST (Debian's
#              dataset-fashion-mnist), by vecpal_imagenes
#   dominante  100,000 elements: 60,000 in one tight cluster (dispersion
#              0.01) followed by 40,000 around 60 centres, so that one group
#              holds 60% of the elements
# Needs build/release/vecpal_gen and vecpal_imagenes.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
bin=$raiz/build/release
datos=$raiz/bench/datos
mkdir -p "$datos"
conjuntos=("$@")
[ ${#conjuntos[@]} -gt 0 ] || conjuntos=(completo medio pequeno real dominante)

al_dia() { [ "$(cat "$datos/$1.args" 2>/dev/null)" = "$2" ]; }
generar() {  # nombre N semilla ncentros
    al_dia "$1" "$2 $3 $4" && return
    "$bin/vecpal_gen" "$2" "$3" "$4" "$datos/$1_vectores.txt" "$datos/$1_campos.txt"
    echo "$2 $3 $4" > "$datos/$1.args"
}
for conjunto in "${conjuntos[@]}"; do
    case $conjunto in
        completo) generar completo 211640 2026 60 ;;
        medio) generar medio 40000 2027 60 ;;
        pequeno) generar pequeno 200 2028 8 ;;
        real)
            al_dia real "fashion-mnist 1" && continue
            "$raiz/tools/requisitos.sh" dataset-fashion-mnist
            imagenes=/usr/share/datasets/fashion-mnist
            idx=$(mktemp -d "${TMPDIR:-/tmp}/vecpal_idx.XXXXXX")
            for f in train-images-idx3-ubyte train-labels-idx1-ubyte t10k-images-idx3-ubyte t10k-labels-idx1-ubyte; do
                gzip -dc "$imagenes/$f.gz" > "$idx/$f"
            done
            "$bin/vecpal_imagenes" "$datos/real_vectores.txt" "$datos/real_campos.txt" \
                "$idx/train-images-idx3-ubyte" "$idx/train-labels-idx1-ubyte" "$idx/t10k-images-idx3-ubyte" \
                "$idx/t10k-labels-idx1-ubyte"
            rm -rf "$idx"
            echo "fashion-mnist 1" > "$datos/real.args" ;;
        dominante)
            al_dia dominante "60000 2030 1 0.01 + 40000 2031 60" && continue
            tmp=$(mktemp -d "${TMPDIR:-/tmp}/vecpal_dominante.XXXXXX")
            "$bin/vecpal_gen" 60000 2030 1 "$tmp/a_v" "$tmp/a_c" 0.01
            "$bin/vecpal_gen" 40000 2031 60 "$tmp/b_v" "$tmp/b_c"
            { echo 100000; tail -n +2 "$tmp/a_v"; tail -n +2 "$tmp/b_v"; } > "$datos/dominante_vectores.txt"
            cat "$tmp/a_c" "$tmp/b_c" > "$datos/dominante_campos.txt"
            rm -rf "$tmp"
            echo "60000 2030 1 0.01 + 40000 2031 60" > "$datos/dominante.args" ;;
        *) echo "bench/datos.sh: no such set: $conjunto" >&2; exit 2 ;;
    esac
done
