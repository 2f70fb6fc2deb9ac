#!/usr/bin/env bash
# Installs with apt-get the Debian packages that building and testing vecpal_s
# need and that this machine lacks; does nothing when all are present.
set -euo pipefail

paquetes=(g++ cmake make libgtest-dev libbenchmark-dev strace "$@")
faltan=()
for p in "${paquetes[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        faltan+=("$p")
    fi
done
if [ ${#faltan[@]} -gt 0 ]; then
    echo "instalando: ${faltan[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${faltan[@]}"
fi
