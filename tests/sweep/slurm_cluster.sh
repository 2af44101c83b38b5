#!/usr/bin/env bash
# A private one-node Slurm cluster for the tests, on loopback only.
#
#   slurm_cluster.sh start DIR   starts munged, slurmctld and slurmd with everything under DIR
#                                (which must be empty or absent) and waits until the node takes jobs;
#                                prints the path of slurm.conf (export it as SLURM_CONF)
#   slurm_cluster.sh stop DIR    stops exactly the daemons that start left there, by their PID files
#
# No systemd is needed: the daemons run as the calling user (root, as slurmd must be), with a munge
# socket of their own, process tracking by /proc (no cgroups), no task plugin and no accounting.
# Exit status 0 on success, 1 when a daemon fails (its log under DIR/log is printed), 2 for bad
# usage, 77 when the Slurm or munge programs are not installed.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop DIR" >&2
  exit 2
}
[[ $# -eq 2 ]] || usage
action=$1
dir=$2

# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_for() {
  local tenths=$1
  shift
  for ((i = 0; i < tenths; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

stop_daemon() {
  local pidfile=$1
  [[ -s $pidfile ]] || return 0
  local pid
  pid=$(<"$pidfile")
  [[ $pid =~ ^[0-9]+$ ]] || return 0
  kill -TERM "$pid" 2>/dev/null || { rm -f "$pidfile"; return 0; }
  if ! wait_for 100 bash -c "! kill -0 $pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -f "$pidfile"
}

if [[ $action == stop ]]; then
  [[ -d $dir ]] || exit 0
  # The order matters: slurmd reports to slurmctld, and both need munged.
  stop_daemon "$dir/run/slurmd.pid"
  stop_daemon "$dir/run/slurmctld.pid"
  stop_daemon "$dir/munge/run/munged.pid"
  exit 0
fi
[[ $action == start ]] || usage

for program in munged slurmctld slurmd sinfo; do
  command -v "$program" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin
  command -v "$program" >/dev/null 2>&1 || { echo "$program is not installed" >&2; exit 77; }
done
if [[ $(id -u) -ne 0 ]]; then
  echo "slurmd must run as root" >&2
  exit 77
fi

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
if [[ -n $(ls -A "$dir") ]]; then
  echo "$dir is not empty" >&2
  exit 2
fi

# munge wants its key readable by its owner alone, in a directory nobody else may write, and its
# socket in a directory everybody may search.
mkdir -m 0700 "$dir/munge" "$dir/munge/key" "$dir/munge/state"
mkdir -m 0755 "$dir/munge/run"
mkdir -m 0755 "$dir/run" "$dir/log" "$dir/state" "$dir/spool"
chmod 0755 "$dir" "$dir/munge"
dd if=/dev/urandom of="$dir/munge/key/munge.key" bs=1024 count=1 status=none
chmod 0600 "$dir/munge/key/munge.key"
socket=$dir/munge/run/munge.socket

fail() {
  echo "$1" >&2
  for log in "$dir"/log/*.log; do
    [[ -f $log ]] && { echo "--- $log" >&2; tail -n 30 "$log" >&2; }
  done
  "$0" stop "$dir" || true
  exit 1
}

munged --socket="$socket" --key-file="$dir/munge/key/munge.key" \
  --pid-file="$dir/munge/run/munged.pid" --log-file="$dir/log/munged.log" \
  --seed-file="$dir/munge/state/munged.seed" --force ||
  fail "munged did not start"
wait_for 50 test -S "$socket" || fail "munged made no socket"

# Two free ports on loopback, chosen at random so that two clusters can run side by side.
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
pick_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 40000))
    if port_free "$port" && [[ $port != "${1:-}" ]]; then
      echo "$port"
      return 0
    fi
  done
  return 1
}
ctld_port=$(pick_port) || fail "no free port"
slurmd_port=$(pick_port "$ctld_port") || fail "no free port"
cpus=$(nproc)

cat >"$dir/slurm.conf" <<EOF
# A one-node cluster on loopback for the tests; every path lies under $dir.
ClusterName=dlatest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerParameters=batch_sched_delay=0
MinJobAge=5
ReturnToService=2
# Listen on the loopback address alone, not on every interface.
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
NodeName=localhost NodeAddr=127.0.0.1 NodeHostname=localhost CPUs=$cpus State=UNKNOWN
PartitionName=debug Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$dir/slurm.conf

slurmctld -f "$SLURM_CONF" || fail "slurmctld did not start"
wait_for 100 test -s "$dir/run/slurmctld.pid" || fail "slurmctld wrote no PID file"
slurmd -f "$SLURM_CONF" -N localhost || fail "slurmd did not start"
wait_for 100 test -s "$dir/run/slurmd.pid" || fail "slurmd wrote no PID file"
# The node takes jobs once slurmctld lists it as idle.
wait_for 300 bash -c 'sinfo -h -N -o %t | grep -qx idle' || fail "the node did not become idle"
echo "$SLURM_CONF"
