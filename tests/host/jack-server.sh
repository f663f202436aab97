# A private JACK server for the host tests, sourced by their scripts: JACK's dummy driver at
# 48 kHz in periods of 512 frames, under a name of the caller's, so that no other server (another
# run, a user's) is met, and stopped by its process id.
#   jack_server_start NAME LOG   starts it, logging to LOG, and points the JACK clients started
#                                afterwards at it; status 1 when it does not come up
#   jack_server_stop             stops it and removes what it may leave in shared memory
#
# Not in realtime mode: a CI container may not grant realtime scheduling. A client that misses
# the server's client timeout (500 ms by default) is thrown out; on a loaded machine (the other
# tests run beside this one) a host can miss it while it starts: 10 s.

jack_server_name=
jack_server_pid=

# The names of the servers of these tests that JACK's registry still holds although their
# process is gone. JACK keeps at most 8 servers in its registry and gives a dead server's
# place to a new one only under the same name, so a server that ended without unregistering
# (killed, or crashed) would hold its place until the machine restarts: the tests start theirs
# under such a name first.
jack_server_dead_names() {
  local python=/usr/bin/python3
  [ -x "$python" ] || python=python3
  [ -r /dev/shm/jack-shm-registry ] || return 0
  "$python" - <<'PY' 2>/dev/null
import os, re, struct
data = open("/dev/shm/jack-shm-registry", "rb").read()
for m in re.finditer(rb"jack-[0-9]+:(vkr-[A-Za-z0-9-]+):", data):
    pid = struct.unpack_from("<i", data, m.start() - 4)[0]
    if pid > 0 and not os.path.exists("/proc/%d" % pid):
        print(m.group(1).decode())
PY
}

jack_server_start() {
  # A dead server's name first (see above), then the caller's; on a loaded machine a server
  # now and then refuses to start while the registry is busy: two more tries under names of
  # their own. A name a live server holds fails too (ours then exits at once).
  local name names=() log=$2
  mapfile -t names < <(jack_server_dead_names | head -n 1)
  names+=("$1" "${1}-2" "${1}-3")
  : >"$log.failed"
  for name in "${names[@]}"; do
    jack_server_name=$name
    jackd --no-realtime -t 10000 -n "$jack_server_name" -d dummy -r 48000 -p 512 >"$log" 2>&1 &
    jack_server_pid=$!
    export JACK_DEFAULT_SERVER=$jack_server_name JACK_NO_START_SERVER=1
    if jack_wait -s "$jack_server_name" -w -t 10 >/dev/null 2>&1 && kill -0 "$jack_server_pid" 2>/dev/null; then
      rm -f "$log.failed"
      return 0
    fi
    cat "$log" >>"$log.failed"
    jack_server_stop
    sleep 1
  done
  mv "$log.failed" "$log"
  return 1
}

jack_server_stop() {
  if [ -n "$jack_server_pid" ]; then
    kill "$jack_server_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$jack_server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$jack_server_pid" 2>/dev/null
    wait "$jack_server_pid" 2>/dev/null
  fi
  # What a killed server may leave in shared memory, by its own name only.
  [ -n "$jack_server_name" ] &&
    rm -f /dev/shm/jack_"$jack_server_name"_* /dev/shm/jack_sem.*_"$jack_server_name"_* 2>/dev/null
  jack_server_pid=
}
