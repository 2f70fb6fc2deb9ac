#!/usr/bin/env bash
# Installs with apt-get the Debian packages that vecpal_s needs and that this
# machine lacks; does nothing when all are present.
#
#   tools/requisitos.sh [--programa] [package ...]
#
# With --programa, only what building the program needs (no test or
# benchmark libraries, nor the matplotlib that vecpal_grafico and its tests
# use, nor the Open MPI that vecpal_m is built with, nor the iproute2 of
# the test across hosts, nor the Slurm and munge of the batch job's check);
# the packages named are wanted besides. As root it installs them itself, otherwise through sudo;
# when neither can, it prints the command to run and stops.
set -euo pipefail

paquetes=(g++ cmake make)
if [ "${1:-}" = --programa ]; then
    shift
else
    paquetes+=(libgtest-dev libbenchmark-dev strace python3-matplotlib libopenmpi-dev openmpi-bin iproute2
        slurmctld slurmd slurm-client munge)
fi
paquetes+=("$@")
faltan=()
for p in "${paquetes[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        faltan+=("$p")
    fi
done
[ ${#faltan[@]} -eq 0 ] && exit 0

echo "instalando: ${faltan[*]}"
if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${faltan[@]}"
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo apt-get update -qq
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${faltan[@]}"
else
    echo "faltan paquetes de Debian y no se pueden instalar sin permisos de administrador." >&2
    echo "instalelos con:  sudo apt-get install ${faltan[*]}" >&2
    exit 1
fi
