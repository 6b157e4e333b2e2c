#!/usr/bin/env bash
# in-debian.sh SUITE COMMAND...: runs each COMMAND in turn, as root with no
# standard input, in a fresh clone of this repository's checked-out commit
# (/root/project) inside a new minimal Debian SUITE (bookworm for Debian 12,
# trixie for Debian 13, sid for unstable), and stops at the first that
# fails, ending with its status. The system is made with mmdebstrap from
# the Debian mirrors that this machine's apt uses, and has git and nothing of
# the project's: no compilers, no cmake, no Wine, no package lists, as on a
# fresh machine.
#
# Everything runs in private mount and process namespaces, so whatever the
# run mounted goes with them and every process started inside (wineserver,
# say) is killed when the run ends, also when a command fails or the run is
# interrupted; the system's folder (under TMPDIR, /var/tmp by default) is
# then removed. Needs root, and installs mmdebstrap when it is missing.
set -euo pipefail
log() { echo "in-debian: $*" >&2; }

if [ "${1:-}" = --inside ]; then
  # The first process of the namespaces: makes the system and runs the
  # commands in it; its end kills whatever they left running.
  shift
  suite=$1 work=$2 repo=$3 commit=$4 nsources=$5
  shift 5
  sources=("${@:1:$nsources}")
  shift "$nsources"
  root=$work/root t0=$SECONDS
  # The system is thrown away after the run; its packages' signatures are
  # still checked, but not the expiry of the Release files, so that a mirror
  # whose copy lags behind (as a copy of unstable may) still serves it.
  if ! mmdebstrap --variant=minbase --include=ca-certificates,git \
    --aptopt='Acquire::Check-Valid-Until "false"' "$suite" "$root" "${sources[@]}" \
    >"$work/mmdebstrap.log" 2>&1; then
    tail -n 20 "$work/mmdebstrap.log" >&2
    log "mmdebstrap failed"
    exit 2
  fi
  log "the $suite system made in $((SECONDS - t0)) s"
  git clone -q --no-hardlinks "$repo" "$root/root/project"
  git -C "$root/root/project" checkout -q --detach "$commit"
  rm -f "$root/etc/resolv.conf" "$root/etc/hosts"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
  n=0
  for command; do
    n=$((n + 1)) t0=$SECONDS
    log "[$n/$#] $command"
    status=0
    env -i HOME=/root USER=root LOGNAME=root TERM="${TERM:-dumb}" \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      chroot "$root" /bin/bash -lc "cd /root/project && $command" </dev/null || status=$?
    if [ $status -ne 0 ]; then
      log "[$n/$#] failed with status $status after $((SECONDS - t0)) s: $command"
      exit $status
    fi
    log "[$n/$#] passed in $((SECONDS - t0)) s"
  done
  exit 0
fi

[ $# -ge 2 ] || { echo "usage: $0 SUITE COMMAND..." >&2; exit 2; }
[[ $1 =~ ^[a-z]+$ ]] || { echo "$0: $1 is not a Debian suite's code name (such as trixie)" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
suite=$1
shift
repo=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$repo" rev-parse HEAD)
[ -z "$(git -C "$repo" status --porcelain)" ] || log "the clone has the commit $commit only, not the changes beside it"
if ! command -v mmdebstrap >/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null
fi

# This machine's Debian sources, as apt reads them, with its release's name
# turned into SUITE's: "deb URI SUITE[-updates|-security] COMPONENTS...".
# Other repositories are left out: a fresh Debian has none. Unstable (sid)
# has no -updates or -security suites.
here=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$here" ] || { log "/etc/os-release names no release"; exit 2; }
mapfile -t sources < <(
  apt-get indextargets --no-release-info --format '$(TARGET_OF) $(REPO_URI) $(RELEASE) $(COMPONENT)' |
    awk -v here="$here" -v suite="$suite" '
      $1 == "deb" && ($3 == here || (suite != "sid" && suite != "unstable" && ($3 == here "-updates" || $3 == here "-security"))) {
        sub("^" here, suite, $3); key = $2 " " $3
        if (!((key, $4) in seen)) { seen[key, $4] = 1; parts[key] = parts[key] " " $4 } }
      END { for (key in parts) print "deb " key parts[key] }' | sort)
[ ${#sources[@]} -gt 0 ] || { log "this machine's apt has no Debian $here sources"; exit 2; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/in-debian.XXXXXX")
inside=""
cleanup() {
  trap '' INT TERM HUP
  # unshare's child, the namespaces' first process, dies with it (SIGKILL),
  # and the kernel kills every other process of the namespace then.
  if [ -n "$inside" ] && kill -0 "$inside" 2>/dev/null; then
    kill -KILL "$inside" 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  # Until no process has its root in the system any more.
  for _ in $(seq 50); do
    find /proc -mindepth 2 -maxdepth 2 -name root -lname "$work/root*" 2>/dev/null | grep -q . || break
    sleep 0.2
  done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

log "Debian $suite from: ${sources[*]}"
unshare --mount --pid --fork --kill-child --propagation private --mount-proc \
  "$repo/tools/in-debian.sh" --inside "$suite" "$work" "$repo" "$commit" ${#sources[@]} "${sources[@]}" "$@" \
  </dev/null &
inside=$!
status=0
wait "$inside" || status=$?
inside=""
exit $status
