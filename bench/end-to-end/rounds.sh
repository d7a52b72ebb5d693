# One timed round of each side of the end-to-end bench (sourced by bench/end-to-end/run, which
# sets the e2e_* paths, starts the servers and provides e2e_fail). A round prints "phase
# milliseconds" lines on standard output; a failed round ends the bench through e2e_fail, so no
# figure is ever made of it.
#
# Both sides end at the modification time of the demo application's start marker (written once
# its QApplication exists, before its window is shown), so neither pays for how quickly this
# script notices the marker.

e2e_marker_limit_s=120
e2e_exit_limit_s=30

# Milliseconds from $1 to $2 (seconds with fractions).
e2e_ms_between() { awk -v from="$1" -v to="$2" 'BEGIN { printf "%.1f\n", (to - from) * 1000 }'; }

e2e_marker_time() { stat -c '%.6Y' -- "$1"; }

# Events the Sentry sink received (its first line is its DSN; each event is one unindented line).
e2e_sink_events() {
  local lines count=0 line
  mapfile -t lines <"$e2e_work/sink.log"
  for line in "${lines[@]:1}"; do [[ "$line" == " "* ]] || count=$((count + 1)); done
  echo "$count"
}

# e2e_stop_app <marker>: ends the application that wrote the marker and waits until it is gone,
# so that the installer's running check of the next round does not find it.
e2e_stop_app() {
  local pid i
  pid=$(cut -d' ' -f1 "$1" 2>/dev/null) || return 0
  [[ "$pid" =~ ^[0-9]+$ ]] || return 0
  kill "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 100; i++)); do [[ -e "/proc/$pid" ]] || return 0; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null || true
}

# e2e_await_marker <marker> <pid of the installer or 0>: waits for the start marker. Fails when
# the installer ends with an error or reports one to the Sentry sink (it does so as its error
# dialog opens), or when no marker comes within the limit. An installer that has ended with
# status 0 meanwhile is reaped, and e2e_installer_pid cleared.
# e2e_note_peak_rss <pid>: raises e2e_peak_rss_kib to the process's high-water mark of resident
# memory (VmHWM), read without starting a process.
e2e_note_peak_rss() {
  local key value _
  [[ -r "/proc/$1/status" ]] || return 0
  while read -r key value _; do
    if [[ "$key" == VmHWM: ]]; then
      ((value > e2e_peak_rss_kib)) && e2e_peak_rss_kib=$value
      return 0
    fi
  done <"/proc/$1/status" 2>/dev/null || true
}

e2e_await_marker() {
  local marker=$1 pid=$2 i status
  for ((i = 0; i < e2e_marker_limit_s * 20; i++)); do
    ((pid > 0)) && e2e_note_peak_rss "$pid"
    [[ -s "$marker" ]] && return 0
    if ((pid > 0 && i % 10 == 0)); then
      if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid" && status=0 || status=$?
        e2e_installer_pid=
        ((status == 0)) || e2e_fail "the installer ended with status $status before the application started"
        pid=0
      fi
      (($(e2e_sink_events) == 0)) \
        || e2e_fail "the installer reported an error instead of installing: $(sed -n 2p "$e2e_work/sink.log")"
    fi
    sleep 0.05
  done
  e2e_fail "no start marker of the application within $e2e_marker_limit_s s"
}

# e2e_expect_started_from <marker> <executable>: the marker is the one of that executable (the
# marker's third field onwards is the resolved path of the program that wrote it).
e2e_expect_started_from() {
  local started expected
  started=$(cut -d' ' -f3- "$1")
  expected=$(readlink -f -- "$2")
  [[ "$started" == "$expected" ]] || e2e_fail "the application that started is $started, not $expected"
}

# e2e_seconds_of <ISO 8601 UTC time>: seconds since the epoch, with milliseconds.
e2e_seconds_of() { date -u -d "$1" +%s.%3N; }

# The phases of a fresh install, each "phase|the breadcrumb it ends at".
e2e_install_phase_ends=(
  "checks|Internet connection verified"
  "lookup|Download URL fetched: "
  "download|Download completed"
  "attach|DMG mounted at "
  "verify_copy|User admin status: "
  "flush_swap|QuillMere app installed"
)

# The phases of a streamed fresh install: the index and signature, the stream into the staging
# folder (its last file complete), the check of the staged tree (the flush starts with it), the
# rest of the flush and the swap.
e2e_stream_phase_ends=(
  "checks|Internet connection verified"
  "lookup|Download URL fetched: "
  "index|Image index fetched: "
  "stream|Image streamed into "
  "verify|User admin status: "
  "flush_swap|QuillMere app installed"
)

# e2e_our_phases <start seconds> <end seconds> <trace file> [phase|breadcrumb...]: the split of
# our time, from the installer's breadcrumb trace. Each phase ends at the first breadcrumb that
# starts with the text named (by default those of a fresh install); breadcrumbs in between
# (architecture, save path, removal of the old bundle) belong to the phase they fall in.
e2e_our_phases() {
  local from=$1 end=$2 trace=$3 entry phase prefix time at
  local -a ends=("${@:4}")
  ((${#ends[@]} > 0)) || ends=("${e2e_install_phase_ends[@]}")
  for entry in "${ends[@]}"; do
    phase=${entry%%|*} prefix=${entry#*|}
    time=$(awk -v prefix="$prefix" '$1 == "breadcrumb" {
      message = $0; sub(/^breadcrumb [^ ]+ /, "", message)
      if (index(message, prefix) == 1) { print $2; exit } }' "$trace")
    [[ -n "$time" ]] || e2e_fail "the installer's breadcrumb trace has no \"$prefix\" (see $trace)"
    at=$(e2e_seconds_of "$time")
    echo "$phase $(e2e_ms_between "$from" "$at")"
    from=$at
  done
  # From the end of the copy to the application's start: the launcher and the start itself.
  echo "launch $(e2e_ms_between "$from" "$end")"
}

# e2e_run_installer <dir>: starts the installer (its output in <dir>), waits for the start marker
# of the application it installs, then for its own quit with status 0, and checks that the sink
# heard nothing and that the installed application was started. Sets e2e_round_start and
# e2e_round_end (the process start and the application's start) for the caller's figures, and
# e2e_peak_rss_kib (the installer's peak resident memory up to the application's start, read
# every 50 ms: the high-water mark misses nothing of what came before a reading).
e2e_run_installer() {
  local dir=$1 pid status i
  e2e_peak_rss_kib=0
  e2e_round_start=$EPOCHREALTIME
  QUILLMERE_DEMO_MARKER="$dir/launched" "$e2e_installer/Quillmere Installer" \
    >"$dir/installer.out" 2>"$dir/installer.err" &
  pid=$!
  e2e_installer_pid=$pid
  e2e_markers+=("$dir/launched")
  e2e_await_marker "$dir/launched" "$pid"
  e2e_round_end=$(e2e_marker_time "$dir/launched")

  # The installer then cleans up (the image, the replaced bundle, its temporary folder) and quits
  # by itself.
  if [[ -n "$e2e_installer_pid" ]]; then
    for ((i = 0; i < e2e_exit_limit_s * 20; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$pid" 2>/dev/null \
      && e2e_fail "the installer did not quit within $e2e_exit_limit_s s of launching the application"
    wait "$pid" && status=0 || status=$?
    e2e_installer_pid=
    ((status == 0)) || e2e_fail "the installer quit with status $status"
  fi
  (($(e2e_sink_events) == 0)) || e2e_fail "the installer reported an error: $(sed -n 2p "$e2e_work/sink.log")"
  e2e_expect_started_from "$dir/launched" "$e2e_applications/Quillmere.app/Contents/MacOS/Quillmere"
  e2e_stop_app "$dir/launched"
}

# e2e_wait_for_removals: waits until no process of an earlier run removes a replaced bundle or a
# detached image any more (they go on after the installer quits), so that no round pays for them.
e2e_wait_for_removals() {
  local i
  for ((i = 0; i < 600; i++)); do
    grep -qsx qm-remove /proc/[0-9]*/comm || return 0
    sleep 0.05
  done
  e2e_fail "a qm-remove process still runs after 30 s"
}

# e2e_our_round <name> [phase|breadcrumb...]: the installer ($e2e_installer) from process start
# to the application's start marker, split into the phases given (by default a fresh install's
# from a downloaded image).
e2e_our_round() {
  local dir="$e2e_work/$1"
  mkdir -p "$dir"
  rm -rf -- "$e2e_applications/Quillmere.app"
  e2e_wait_for_removals
  sync
  e2e_run_installer "$dir"
  e2e_our_phases "$e2e_round_start" "$e2e_round_end" "$dir/installer.err" "${@:2}"
  echo "total $(e2e_ms_between "$e2e_round_start" "$e2e_round_end")"
  echo "peak_rss_kib $e2e_peak_rss_kib"
  rm -rf -- "$dir"
}

# e2e_staged_bytes: the bytes of the files in the staging folders of the applications folder.
e2e_staged_bytes() {
  find "$e2e_applications" -mindepth 2 -path "$e2e_applications/.Quillmere.app.qm-staging-*" \
    -type f -printf '%s\n' 2>/dev/null | awk '{ total += $1 } END { print total + 0 }'
}

# e2e_kill_at_half <name>: starts the installer ($e2e_installer) on a fresh applications folder
# and kills it (SIGKILL) once its staging folders hold half the image's bytes; prints the bytes
# staged then.
e2e_kill_at_half() {
  local dir="$e2e_work/$1" pid half i staged=0
  mkdir -p "$dir"
  rm -rf -- "$e2e_applications/Quillmere.app"
  e2e_wait_for_removals
  half=$(($(stat -c %s "$e2e_image") / 2))
  QUILLMERE_DEMO_MARKER="$dir/launched" "$e2e_installer/Quillmere Installer" \
    >"$dir/installer.out" 2>"$dir/installer.err" &
  pid=$!
  e2e_installer_pid=$pid
  for ((i = 0; i < e2e_marker_limit_s * 100; i++)); do
    staged=$(e2e_staged_bytes)
    ((staged >= half)) && break
    kill -0 "$pid" 2>/dev/null || e2e_fail "the installer ended before it had staged half the image"
    sleep 0.01
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  e2e_installer_pid=
  ((staged >= half)) || e2e_fail "the installer did not stage half the image within $e2e_marker_limit_s s"
  echo "$staged"
}

# e2e_reference_round <name>: curl, sha256sum of the image, bsdtar -x, sha256sum of every file,
# cp -a into a fresh folder, sync -f of it, start of the application, up to its start marker.
e2e_reference_round() {
  local dir="$e2e_work/$1" image app t0 t1 t2 t3 t4 t5 t6 end
  image="$dir/download/Quillmere.dmg"
  mkdir -p "$dir/download" "$dir/extracted" "$dir/installed"
  e2e_wait_for_removals
  sync
  t0=$EPOCHREALTIME
  curl --cacert "$e2e_tls/ca.pem" --noproxy '*' -fsS -o "$image" "$e2e_image_url" \
    || e2e_fail "the reference download (curl $e2e_image_url) failed"
  t1=$EPOCHREALTIME
  printf '%s  %s\n' "$e2e_image_digest" "$image" | sha256sum --quiet --strict -c - \
    || e2e_fail "the image curl downloaded does not have the published SHA-256"
  t2=$EPOCHREALTIME
  bsdtar -x -f "$image" -C "$dir/extracted" || e2e_fail "bsdtar could not extract $image"
  t3=$EPOCHREALTIME
  (cd "$dir/extracted/Quillmere.app" && sha256sum --quiet --strict -c "$e2e_file_digests") \
    || e2e_fail "the files bsdtar extracted do not have the bundle's SHA-256 digests"
  t4=$EPOCHREALTIME
  cp -a "$dir/extracted/Quillmere.app" "$dir/installed/" || e2e_fail "cp -a of the bundle failed"
  t5=$EPOCHREALTIME
  # As durable as ours, which has every file on the disk before it is installed.
  sync -f "$dir/installed" || e2e_fail "sync -f of the installed bundle failed"
  t6=$EPOCHREALTIME
  e2e_markers+=("$dir/launched")
  (cd "$dir/installed/Quillmere.app/Contents/MacOS" \
    && QUILLMERE_DEMO_MARKER="$dir/launched" exec ./Quillmere </dev/null >/dev/null 2>&1) &
  app=$!
  e2e_await_marker "$dir/launched" 0
  end=$(e2e_marker_time "$dir/launched")
  e2e_expect_started_from "$dir/launched" "$dir/installed/Quillmere.app/Contents/MacOS/Quillmere"
  e2e_stop_app "$dir/launched"
  wait "$app" 2>/dev/null || true

  echo "download $(e2e_ms_between "$t0" "$t1")"
  echo "image_digest $(e2e_ms_between "$t1" "$t2")"
  echo "extract $(e2e_ms_between "$t2" "$t3")"
  echo "file_digests $(e2e_ms_between "$t3" "$t4")"
  echo "copy $(e2e_ms_between "$t4" "$t5")"
  echo "flush $(e2e_ms_between "$t5" "$t6")"
  echo "launch $(e2e_ms_between "$t6" "$end")"
  echo "total $(e2e_ms_between "$t0" "$end")"
  awk -v t0="$t0" -v t5="$t5" -v t6="$t6" -v end="$end" \
    'BEGIN { printf "total_unflushed %.1f\n", ((t5 - t0) + (end - t6)) * 1000 }'
  rm -rf -- "$dir"
}
