#!/usr/bin/env bash
# Writes DIR/vectores.txt and DIR/campos.txt: 6,000 generated elements, 4,800
# around 2 centres and then 1,200 around 25, so that a clustering's groups
# are of very unequal sizes and some are empty; the checks of vecpal_m run
# it beside the recorded inputs.
#
#   tools/desiguales.sh BIN DIR    (BIN: the build directory with vecpal_gen)
set -euo pipefail
bin=$1
dir=$2
mkdir -p "$dir"
cd "$dir"
"$bin/vecpal_gen" 4800 41 2 a_v.txt a_c.txt >/dev/null
"$bin/vecpal_gen" 1200 42 25 b_v.txt b_c.txt >/dev/null
{ echo 6000; tail -n +2 a_v.txt; tail -n +2 b_v.txt; } >vectores.txt
cat a_c.txt b_c.txt >campos.txt
rm -f a_v.txt a_c.txt b_v.txt b_c.txt
