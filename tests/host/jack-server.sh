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

jack_server_start() {
  # On a loaded machine a server now and then refuses to start ("Too many servers already
  # active" while JACK's registry is busy with servers of other tests coming and going): two
  # more tries, each under a name of its own.
  local try
  for try in 1 2 3; do
    jack_server_name=$1${try#1}
    jackd --no-realtime -t 10000 -n "$jack_server_name" -d dummy -r 48000 -p 512 >"$2" 2>&1 &
    jack_server_pid=$!
    export JACK_DEFAULT_SERVER=$jack_server_name JACK_NO_START_SERVER=1
    jack_wait -s "$jack_server_name" -w -t 10 >/dev/null 2>&1 && return 0
    cat "$2" >>"$2.failed"
    jack_server_stop
    sleep 1
  done
  cat "$2.failed" >"$2"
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
