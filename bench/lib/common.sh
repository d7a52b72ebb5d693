# Shared by the bench/<name>/run scripts (sourced, not run). Builds go to build/bench with the
# bench preset (the release settings with the bench programs switched on), never into a build that
# is signed or shipped; build output goes to standard error, so that standard output carries only
# a bench's figures.

bench_source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bench_build_dir="$bench_source_dir/build/bench"
bench_bin="$bench_build_dir/bin"
# Data generated once and reused by later runs.
bench_data_dir="$bench_build_dir/bench-data"
# Scratch folders of single runs; each run removes its own.
bench_work_dir="$bench_build_dir/bench-work"
# The benches' throwaway signing key, made once: the bench preset compiles its public half in as
# the one trusted signer, so the installer bundles, applications and releases the benches make
# are signed with it.
bench_signing_key="$bench_data_dir/keys/bench.pem"
bench_public_key="$bench_data_dir/keys/bench.pub.pem"

# The download benches' throwaway certificate authority for 127.0.0.1, made once.
bench_tls_dir="$bench_data_dir/tls"

source "$bench_source_dir/scripts/lib/local_release.sh"

# bench_make_tls [folder]: makes a certificate authority and the server's certificate for
# 127.0.0.1 in folder ($bench_tls_dir by default), unless they are there already.
bench_make_tls() {
  local folder=${1:-$bench_tls_dir}
  [[ -s "$folder/ca.pem" && -s "$folder/server.pem" && -s "$folder/server.key" ]] && return 0
  echo "bench: making a throwaway certificate authority in $folder" >&2
  make_local_tls "$folder" "Quillmere bench CA"
}

# bench_configure: makes the signing key when it is missing, then configures the bench preset.
bench_configure() {
  make_signing_key "$bench_signing_key" "$bench_public_key" >&2 \
    || { echo "bench: making the bench signing key failed" >&2; return 1; }
  (cd "$bench_source_dir" && cmake --preset bench >/dev/null) >&2 \
    || { echo "bench: configuring the bench preset failed" >&2; return 1; }
}

# bench_build <target>...: configures the bench preset (when needed) and builds only the targets.
bench_build() {
  bench_configure || return 1
  cmake --build "$bench_build_dir" --target "$@" -j2 >&2 \
    || { echo "bench: building $* failed" >&2; return 1; }
}

# bench_scratch <stem>: creates a new scratch folder and prints its path.
bench_scratch() {
  mkdir -p "$bench_work_dir"
  mktemp -d "$bench_work_dir/$1-XXXXXX"
}

# bench_median: the median of the numbers on standard input, one per line; fails when there is none.
bench_median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1
    print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# --- nginx as the HTTPS reference server ----------------------------------------------------------
# The HTTPS figures are taken against nginx serving real files, as a CDN serves a release, so that
# the server is not what limits them: qm-release-server encrypts on one Qt event loop and spends a
# core on it. nginx runs as one process (no master, no daemon) of this shell, with its
# configuration, pid file, error log and temporary folders in a scratch folder of its own, so it
# needs no system folder and runs as any user (as root too: without a master process it keeps the
# user it was started as). Ranges, ETag and Last-Modified are nginx's defaults.
bench_nginx_pid=""
bench_nginx_port=""
bench_nginx_base=""

# bench_start_nginx <folder> <scratch> [port]: serves the files below folder over HTTPS on
# 127.0.0.1 with the certificate of $bench_tls_dir (bench_make_tls makes it) or of
# $bench_nginx_tls_dir when set, on the port given or else a free one. Files without a type are
# application/octet-stream, /dev=false (a published release's manifest) application/json. With
# bench_nginx_access_log set, each answer is logged there as "<bytes sent> <path>". Sets
# bench_nginx_pid, bench_nginx_port and bench_nginx_base (https://127.0.0.1:PORT). Fails, saying
# why, when nginx does not come up. Stop it with bench_stop_nginx (every caller's exit trap does).
bench_start_nginx() {
  local folder=$1 scratch=$2 wanted=${3:-} tls=${bench_nginx_tls_dir:-$bench_tls_dir}
  local attempt port pid i
  command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] \
    || { echo "bench: nginx is not installed (run scripts/setup)" >&2; return 1; }
  local nginx; nginx=$(command -v nginx || echo /usr/sbin/nginx)
  [[ -d "$folder" ]] || { echo "bench: nginx has no folder $folder to serve" >&2; return 1; }
  [[ -s "$tls/server.pem" && -s "$tls/server.key" ]] \
    || { echo "bench: no server certificate in $tls (bench_make_tls makes it)" >&2; return 1; }
  [[ -z "$bench_nginx_pid" ]] || { echo "bench: nginx runs already ($bench_nginx_pid)" >&2; return 1; }
  folder=$(cd "$folder" && pwd)
  mkdir -p "$scratch"
  scratch=$(cd "$scratch" && pwd)
  mkdir -p "$scratch/temp"
  for ((attempt = 1; attempt <= 20; attempt++)); do
    # Below the kernel's ephemeral range (32768 on), so no outgoing connection holds it; a port
    # that is taken makes nginx fail its bind, and another is tried.
    port=${wanted:-$((20000 + RANDOM % 12000))}
    rm -f -- "$scratch/nginx.pid" "$scratch/error.log"
    cat >"$scratch/nginx.conf" <<NGINX
worker_processes 1;
master_process off;
daemon off;
pid $scratch/nginx.pid;
error_log $scratch/error.log;
events { worker_connections 64; }
http {
  log_format sent '\$bytes_sent \$request_uri';
  access_log ${bench_nginx_access_log:-off}${bench_nginx_access_log:+ sent};
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 30s;
  client_body_temp_path $scratch/temp/body;
  proxy_temp_path $scratch/temp/proxy;
  fastcgi_temp_path $scratch/temp/fastcgi;
  uwsgi_temp_path $scratch/temp/uwsgi;
  scgi_temp_path $scratch/temp/scgi;
  types { }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port ssl;
    server_name 127.0.0.1;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    root $folder;
    location = /dev=false { default_type application/json; }
  }
}
NGINX
    # -e: the log nginx writes before it has read its configuration (stderr by default).
    # setpriv: nginx is killed with this shell even when the shell is killed outright.
    if command -v setpriv >/dev/null; then
      setpriv --pdeathsig KILL -- "$nginx" -p "$scratch/" -e "$scratch/error.log" \
        -c "$scratch/nginx.conf" </dev/null >>"$scratch/nginx.out" 2>&1 &
    else
      "$nginx" -p "$scratch/" -e "$scratch/error.log" -c "$scratch/nginx.conf" \
        </dev/null >>"$scratch/nginx.out" 2>&1 &
    fi
    pid=$!
    # nginx writes its pid file once it listens: the file holding our process's id means this
    # nginx has the port (not another program that happened to be there).
    for ((i = 0; i < 100; i++)); do
      [[ "$(cat "$scratch/nginx.pid" 2>/dev/null)" == "$pid" ]] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    if [[ "$(cat "$scratch/nginx.pid" 2>/dev/null)" == "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
      bench_nginx_pid=$pid bench_nginx_port=$port
      bench_nginx_base="https://127.0.0.1:$port"
      echo "bench: nginx ($pid) serves $folder at $bench_nginx_base" >&2
      return 0
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    if [[ -n "$wanted" ]] || ! grep -q "Address already in use" "$scratch/error.log" 2>/dev/null; then
      break
    fi
  done
  echo "bench: nginx did not start; its error log:" >&2
  sed 's/^/  /' "$scratch/error.log" "$scratch/nginx.out" >&2 2>/dev/null || true
  return 1
}

# bench_stop_nginx: stops the nginx bench_start_nginx started, by its process id, and waits for its
# end. Does nothing when none runs.
bench_stop_nginx() {
  [[ -n "$bench_nginx_pid" ]] || return 0
  kill "$bench_nginx_pid" 2>/dev/null || true
  wait "$bench_nginx_pid" 2>/dev/null || true
  bench_nginx_pid="" bench_nginx_port="" bench_nginx_base=""
}

# bench_nginx_cpu_ms: the CPU time (user + system, in ms) nginx has used so far, from /proc.
bench_nginx_cpu_ms() {
  local fields ticks
  [[ -n "$bench_nginx_pid" && -r "/proc/$bench_nginx_pid/stat" ]] || return 1
  # Fields after the command name (which may hold spaces): utime and stime are the 12th and 13th.
  fields=$(sed 's/^.*) //' "/proc/$bench_nginx_pid/stat")
  ticks=$(getconf CLK_TCK)
  awk -v ticks="$ticks" '{ printf "%.0f\n", ($12 + $13) * 1000 / ticks }' <<<"$fields"
}

# bench_pattern_file <bytes>: prints the path of a file below $bench_data_dir holding the release
# server's generated body of that size (pattern_bytes: what the bench programs check the size and
# SHA-256 of), writing it once from a plain HTTP qm-release-server (built already).
bench_pattern_file() {
  local size=$1 file="$bench_data_dir/pattern/$1.bin" out pid base i
  if [[ -f "$file" && $(stat -c %s -- "$file") == "$size" ]]; then
    echo "$file"
    return 0
  fi
  mkdir -p "$bench_data_dir/pattern"
  echo "bench: writing the generated body of $size bytes to $file" >&2
  out=$(mktemp "$bench_data_dir/pattern/server.XXXXXX")
  "$bench_bin/qm-release-server" --port 0 >"$out" 2>&1 &
  pid=$!
  for ((i = 0; i < 100; i++)); do [[ -s "$out" ]] && break; sleep 0.05; done
  base=$(head -n 1 "$out")
  if [[ "$base" == http://127.0.0.1:* ]] \
    && curl --noproxy '*' -fsS -o "$file.part" "$base/bytes/$size" \
    && [[ $(stat -c %s -- "$file.part") == "$size" ]]; then
    mv -- "$file.part" "$file"
  else
    echo "bench: could not write the generated body of $size bytes: $(cat "$out")" >&2
    rm -f -- "$file.part"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f -- "$out"
  [[ -f "$file" ]] && echo "$file"
}
