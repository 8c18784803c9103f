#!/usr/bin/env bash
# A one-machine Slurm cluster for the tests: munged, slurmctld and slurmd on 127.0.0.1
# with their configuration, sockets, state and logs in one temporary folder, no
# systemd. Sourced: cluster_start DIR sets SLURM_CONF for the clients; cluster_stop
# ends what cluster_start started, by process id.

cluster_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

cluster_start() {
  local dir=$1
  mkdir -p "$dir"/munge "$dir"/state "$dir"/spool
  chmod 711 "$dir"/munge
  dd if=/dev/urandom of="$dir"/munge/munge.key bs=1024 count=1 status=none
  chmod 400 "$dir"/munge/munge.key
  munged --force --key-file="$dir"/munge/munge.key --socket="$dir"/munge/socket \
    --pid-file="$dir"/munge/munged.pid --log-file="$dir"/munge/munged.log \
    --seed-file="$dir"/munge/seed || return 1
  local ctld_port slurmd_port
  ctld_port=$(cluster_free_port)
  slurmd_port=$(cluster_free_port)
  cat > "$dir"/slurm.conf <<CONF
ClusterName=molwbtest
SlurmctldHost=$(hostname -s)(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=$(id -un)
SlurmdUser=$(id -un)
AuthType=auth/munge
AuthInfo=socket=$dir/munge/socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SlurmdParameters=config_overrides
NodeName=molwbnode NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=test Nodes=molwbnode Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$dir/slurm.conf
  slurmctld -f "$dir"/slurm.conf -i || return 1
  slurmd -f "$dir"/slurm.conf -N molwbnode || return 1
  # Ready when the node takes jobs.
  local i
  for i in $(seq 1 100); do
    if timeout 5 sinfo -h -o '%t' 2>/dev/null | grep -q -E '^(idle|mix)'; then return 0; fi
    sleep 0.2
  done
  echo "the node did not come up:" >&2
  tail -5 "$dir"/slurmctld.log "$dir"/slurmd.log >&2
  return 1
}

cluster_stop() {
  local dir=$1 f pid
  for f in "$dir"/slurmd.pid "$dir"/slurmctld.pid "$dir"/munge/munged.pid; do
    [ -s "$f" ] || continue
    pid=$(cat "$f")
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
}
