#!/bin/bash
# vecpal_m as a Slurm batch job: P tasks (MPI processes) over the nodes, each
# with the CPUs of its threads.
#
#   sbatch [--nodes=N] [--ntasks-per-node=P] [--cpus-per-task=T] [--time=H:MM:SS]
#          tools/vecpal_m.sbatch bd_vectores bd_campos [num_vec]
#
# The job runs in the directory it was submitted from (a file system every
# node shares), where vecpal_m.out is written; the console report goes to
# vecpal_m_JOB.txt, messages of Slurm and Open MPI to vecpal_m_JOB.err. The
# options below are the defaults that sbatch's own override. VECPAL_M names
# the program when it is not on the PATH, as `sbatch --export=ALL,VECPAL_M=...`;
# VECPAL_M_ARRANQUE=srun starts the processes by srun (PMIx) instead of
# Open MPI's mpirun.
#
# --time bounds the job whatever happens: Slurm ends it at that limit even
# when a node has stopped answering and nothing else has noticed (TCP cannot
# tell a silent node from a slow one). Started by mpirun, Open MPI gives up a node sooner, once
# its daemons' connections stop answering (the keepalive options below:
# after 60 + 3 x 10 seconds); VECPAL_M_VIGILANCIA sets others.
#
#SBATCH --job-name=vecpal_m
#SBATCH --nodes=1
#SBATCH --ntasks-per-node=2
#SBATCH --cpus-per-task=2
#SBATCH --time=01:00:00
#SBATCH --output=vecpal_m_%j.txt
#SBATCH --error=vecpal_m_%j.err
set -euo pipefail

programa=${VECPAL_M:-vecpal_m}
# Each process runs the threads of the CPUs Slurm gave its task.
export OMP_NUM_THREADS=${SLURM_CPUS_PER_TASK:-1}
vigilancia=${VECPAL_M_VIGILANCIA:---mca oob_tcp_keepalive_time 60 --mca oob_tcp_keepalive_intvl 10 --mca oob_tcp_keepalive_probes 3}

case ${VECPAL_M_ARRANQUE:-mpirun} in
mpirun)
    # Open MPI's mpirun inside the allocation: it reads the nodes and tasks
    # from Slurm and starts its daemons there with srun; the threads of each
    # process are left free to run on its CPUs (--bind-to none: bound to one
    # core, all of a process's threads would share that core).
    # shellcheck disable=SC2086
    exec mpirun $vigilancia --bind-to none -x OMP_NUM_THREADS "$programa" "$@"
    ;;
srun)
    # Slurm starts the processes itself, and Open MPI's processes meet through
    # its PMIx plugin; this srun is not given the CPUs per task by the
    # allocation, so they are passed on.
    exec srun --mpi=pmix --cpus-per-task="$OMP_NUM_THREADS" "$programa" "$@"
    ;;
*)
    echo "vecpal_m.sbatch: VECPAL_M_ARRANQUE is mpirun or srun, not $VECPAL_M_ARRANQUE" >&2
    exit 2
    ;;
esac
