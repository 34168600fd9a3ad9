#!/usr/bin/env bash
# The installation commands against the well-known tools, paired run by run on the same data:
#   download + SHA-256 + write of one file from nginx on 127.0.0.1 over HTTPS
#     vs `curl -s -o FILE URL` and `curl -s URL | tee FILE | sha256sum`, at full loopback speed
#     (the ratio reported, and where the time goes found with perf) and with the server capped at 125 MB/s, a 1 Gbit/s line
#     (goals: wall time within 1.02x of curl -o; CPU time within 1.1x of the floor, curl's CPU
#     time plus `openssl dgst -sha256`'s on the same bytes; host memory under 32 MiB);
#   extraction of a game-like archive vs `bsdtar -xf` and `unzip -q -o`, wall and CPU time
#     (goal: at least 1.5x faster than bsdtar);
#   removal of the unpacked game folder vs `rm -rf` (goal: within 1.2x);
#   a repair whose kept archive is intact: download_game_update (which then makes no request) and
#     extract_zip through lunvar-cli vs one read of the archive (`openssl dgst -sha256`) and the
#     same unpacking (goal: within 1.1x);
#   memory: the same download written to memory-backed files (tmpfs), so that the disk's writeback
#     does not blur the CPU figures, through lunvar-cli (events printed, as a user would run it) and
#     without a page, vs `curl -s -o` into the same folder at full loopback speed (goal: lunvar-cli's
#     CPU time within 1.2x of the floor, curl's CPU time plus one SHA-256 pass over the same bytes
#     at `openssl speed -evp sha256`'s rate).
# Usage: bench/install.sh [BUILD_DIR] [RUNS] [DOWNLOAD_MiB] [FILES] [ARCHIVE_MB] [PARTS]
#   defaults: build 3 1024 5000 1500 download,memory,extract,repair (extract includes the removal);
#   PARTS is a comma-separated choice of those four.
#   Data is made in a temporary folder and removed at the end.
#   Each figure is also printed as one tab-separated line for bench/all.sh:
#   "BENCH-ROW<TAB>figure<TAB>ours<TAB>peer<TAB>ratio<TAB>goal<TAB>met" ("-" where a field has
#   no meaning).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
download_mib=${3:-1024}
files=${4:-5000}
archive_mb=${5:-1500}
parts=${6:-download,memory,extract,repair}

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DLUNVAR_BUILD_UI=OFF -DLUNVAR_BUILD_SHELL=OFF >/dev/null
fi
cmake --build "$build" --target bench_install lunvar-cli -j2 >/dev/null
bench=$(find "$build" -type f -name bench_install -perm -u+x | head -n1)
cli_prog=$(find "$build" -type f -name lunvar-cli -perm -u+x | head -n1)

work=$(mktemp -d)
chmod 755 "$work"  # nginx's workers read the served file
# lunvar-cli's writing commands lock the launcher's data folder: one of the run's own, so the
# benchmark leaves nothing in the user's.
export XDG_DATA_HOME="$work/data"
# The memory part writes into a tmpfs folder of its own (the served file stays in the page cache).
memory=""
if [[ $parts == *memory* ]]; then memory=$(mktemp -d /dev/shm/lunvar-bench.XXXXXX); fi
stop() {
  if [ -f "$work/nginx/nginx.pid" ]; then kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true; fi
  sleep 0.2
  rm -rf "$work"
  if [ -n "$memory" ]; then rm -rf "$memory"; fi
}
trap stop EXIT

echo "making data in $work ..."
bash "$root/tests/support/make_test_ca.sh" "$work/ca" >/dev/null 2>&1
mkdir -p "$work/www" "$work/nginx/logs" "$work/out"
[[ $parts == *download* || $parts == *memory* ]] || download_mib=0
[[ $parts == *extract* || $parts == *repair* ]] || files=0
head -c $((download_mib * 1024 * 1024)) /dev/urandom >"$work/www/game.bin"
sha=$(sha256sum "$work/www/game.bin" | cut -c1-64)
[ "$files" -eq 0 ] || python3 "$root/bench/install/make_game_archive.py" "$work/game.zip" "$files" "$archive_mb"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { application/octet-stream bin; }
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/ca/server.pem;
    ssl_certificate_key $work/ca/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $work/www;
    # A player's line: 1 Gbit/s, 125 MB/s.
    location /capped/ {
      alias $work/www/;
      limit_rate 125000000;
    }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g "user $(id -un) $(id -gn);" 2>/dev/null ||
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf"
url="https://127.0.0.1:$port/game.bin"
capped="https://127.0.0.1:$port/capped/game.bin"
ca="$work/ca/ca.pem"
curl -s --cacert "$ca" -o /dev/null "$url"  # the server answers, and the file is in the page cache

now() { date +%s.%N; }
# timed NAME COMMAND...: appends the wall time to the array NAME and its peak memory (KiB) to NAME_rss.
timed() {
  local name=$1
  shift
  sync
  local t0 t1
  t0=$(now)
  /usr/bin/time -f '%M %U %S' -o "$work/rss" "$@" >/dev/null 2>"$work/stderr" || {
    cat "$work/stderr" >&2
    exit 1
  }
  t1=$(now)
  eval "$name+=(\"$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.4f", b - a}')\")"
  read -r rss user sys < <(tail -n1 "$work/rss")
  eval "${name}_rss+=(\"$rss\")"
  eval "${name}_cpu+=(\"$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.2f", u + s}')\")"
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
maximum() { printf '%s\n' "$@" | sort -g | tail -n1; }
row() {  # row LABEL SECONDS MB [RSS_KIB] [CPU_SECONDS]
  awk -v l="$1" -v s="$2" -v mb="$3" -v r="${4:-}" -v c="${5:-}" 'BEGIN {
    printf "  %-40s %8.3f s  %6.0f MB/s", l, s, mb / s
    if (c != "") printf "  cpu %6.2f s", c
    if (r != "") printf "  peak %5.1f MiB", r / 1024
    printf "\n" }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
sum() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a + b}'; }
# figure NAME OURS PEER UNIT GOAL: one machine-readable line, as bench/all.sh reads them:
# "BENCH-ROW<TAB>figure<TAB>ours<TAB>peer<TAB>ratio<TAB>goal<TAB>met", GOAL "<= X" or "-".
figure() {
  awk -v f="$1" -v a="$2" -v b="$3" -v u="$4" -v g="$5" 'BEGIN {
    r = "-"; met = "-"
    if (b != "-" && b > 0) r = sprintf("%.2fx", a / b)
    if (g ~ /^<= /) { limit = substr(g, 4) + 0; met = (b > 0 && a / b <= limit) ? "yes" : "no"; g = g "x" }
    else if (g ~ /^under /) { met = (a < substr(g, 7) + 0) ? "yes" : "no" }
    printf "BENCH-ROW\t%s\t%s %s\t%s\t%s\t%s\t%s\n", f, a, u, (b == "-" ? "-" : b " " u), r, g, met }'
}
if [[ $parts == *download* ]]; then
out="$work/out/game.bin"
mb=$(awk -v m="$download_mib" 'BEGIN {print m * 1048576 / 1e6}')
ours=() ours_rss=() ours_cpu=() cli=() cli_rss=() cli_cpu=() curl_o=() curl_o_rss=() curl_o_cpu=()
pipe=() pipe_rss=() pipe_cpu=() cap_ours=() cap_ours_rss=() cap_ours_cpu=() cap_curl=() cap_curl_rss=() cap_curl_cpu=()
hash=() hash_rss=() hash_cpu=()
for ((i = 0; i < runs; i++)); do
  rm -f "$out"
  timed ours "$bench" download "$url" "$out" "$sha" "$ca"
  rm -f "$out"
  timed curl_o curl -s --cacert "$ca" -o "$out" "$url"
  rm -f "$out"
  timed pipe bash -c "curl -s --cacert '$ca' '$url' | tee '$out' | sha256sum"
  rm -f "$out"
  timed cli "$cli_prog" invoke download_game_update \
    "{\"url\":\"$url\",\"destPath\":\"$out\",\"expectedSha256\":\"$sha\"}" --trust-ca "$ca"
  rm -f "$out"
  timed cap_ours "$bench" download "$capped" "$out" "$sha" "$ca"
  rm -f "$out"
  timed cap_curl curl -s --cacert "$ca" -o "$out" "$capped"
  # The hashing half of the floor: OpenSSL's SHA-256 over the same bytes, from the page cache.
  timed hash openssl dgst -sha256 "$out"
done
rm -f "$out"
m_ours=$(median "${ours[@]}")
m_curl=$(median "${curl_o[@]}")
m_pipe=$(median "${pipe[@]}")
m_cli=$(median "${cli[@]}")
echo
echo "download + SHA-256 + write of $download_mib MiB over HTTPS from nginx on 127.0.0.1, median of $runs paired runs"
row "download_game_update (no page)" "$m_ours" "$mb" "$(maximum "${ours_rss[@]}")" "$(median "${ours_cpu[@]}")"
row "lunvar-cli invoke (events printed)" "$m_cli" "$mb" "$(maximum "${cli_rss[@]}")" "$(median "${cli_cpu[@]}")"
row "curl -s -o FILE URL" "$m_curl" "$mb" "$(maximum "${curl_o_rss[@]}")" "$(median "${curl_o_cpu[@]}")"
row "curl -s URL | tee FILE | sha256sum" "$m_pipe" "$mb" "" "$(median "${pipe_cpu[@]}")"
echo "  ours / curl -o: $(ratio "$m_ours" "$m_curl")x (reported: the goals are at a player's bandwidth, below); lunvar-cli / curl -o: $(ratio "$m_cli" "$m_curl")x"
echo "  ours / pipeline: $(ratio "$m_ours" "$m_pipe")x"
m_cap_ours=$(median "${cap_ours[@]}")
m_cap_curl=$(median "${cap_curl[@]}")
c_cap_ours=$(median "${cap_ours_cpu[@]}")
c_cap_curl=$(median "${cap_curl_cpu[@]}")
c_hash=$(median "${hash_cpu[@]}")
floor=$(sum "$c_cap_curl" "$c_hash")
echo
echo "the same with the server capped at 125 MB/s (a 1 Gbit/s line), median of $runs paired runs"
row "download_game_update (no page)" "$m_cap_ours" "$mb" "$(maximum "${cap_ours_rss[@]}")" "$c_cap_ours"
row "curl -s -o FILE URL" "$m_cap_curl" "$mb" "$(maximum "${cap_curl_rss[@]}")" "$c_cap_curl"
row "openssl dgst -sha256 FILE (cached)" "$(median "${hash[@]}")" "$mb" "" "$c_hash"
echo "  wall, ours / curl -o: $(ratio "$m_cap_ours" "$m_cap_curl")x (goal: at most 1.02x)"
echo "  cpu, ours / (curl -o + openssl dgst) = $c_cap_ours / $floor s: $(ratio "$c_cap_ours" "$floor")x (goal: at most 1.10x)"
peak=$(awk -v k="$(maximum "${ours_rss[@]}" "${cap_ours_rss[@]}")" 'BEGIN {printf "%.1f", k / 1024}')
figure "download + verify (wall)" "$m_ours" "$m_curl" s report
figure "download at 125 MB/s (wall)" "$m_cap_ours" "$m_cap_curl" s "<= 1.02"
figure "download at 125 MB/s (CPU vs floor)" "$c_cap_ours" "$floor" s "<= 1.10"
figure "download peak memory" "$peak" - MiB "under 32"
fi
if [[ $parts == *memory* ]]; then
out="$memory/game.bin"
mb=$(awk -v m="$download_mib" 'BEGIN {print m * 1048576 / 1e6}')
mem_cli=() mem_cli_rss=() mem_cli_cpu=() mem_ours=() mem_ours_rss=() mem_ours_cpu=()
mem_curl=() mem_curl_rss=() mem_curl_cpu=() mem_hash=()
for ((i = 0; i < runs; i++)); do
  rm -f "$out"
  timed mem_cli "$cli_prog" invoke download_game_update \
    "{\"url\":\"$url\",\"destPath\":\"$out\",\"expectedSha256\":\"$sha\"}" --trust-ca "$ca"
  rm -f "$out"
  timed mem_ours "$bench" download "$url" "$out" "$sha" "$ca"
  rm -f "$out"
  timed mem_curl curl -s --cacert "$ca" -o "$out" "$url"
  # The hashing half of the floor: one SHA-256 pass over the same bytes at OpenSSL's own speed
  # (CPU time, 128 KiB blocks), without reading a file or starting a process.
  rate=$(openssl speed -seconds 1 -bytes 131072 -evp sha256 2>/dev/null | awk '/^sha256/ {print $NF}' | tr -d k)
  mem_hash+=("$(awk -v r="$rate" -v m="$download_mib" 'BEGIN {printf "%.3f", m * 1048576 / (r * 1000)}')")
done
rm -f "$out"
m_cli=$(median "${mem_cli[@]}")
m_curl=$(median "${mem_curl[@]}")
c_cli=$(median "${mem_cli_cpu[@]}")
c_ours=$(median "${mem_ours_cpu[@]}")
c_curl=$(median "${mem_curl_cpu[@]}")
c_hash=$(median "${mem_hash[@]}")
floor=$(awk -v a="$c_curl" -v b="$c_hash" 'BEGIN {printf "%.3f", a + b}')
echo
echo "download + SHA-256 + write of $download_mib MiB into memory-backed files (tmpfs) at full loopback speed, median of $runs paired runs"
row "lunvar-cli invoke (events printed)" "$m_cli" "$mb" "$(maximum "${mem_cli_rss[@]}")" "$c_cli"
row "download_game_update (no page)" "$(median "${mem_ours[@]}")" "$mb" "$(maximum "${mem_ours_rss[@]}")" "$c_ours"
row "curl -s -o FILE URL" "$m_curl" "$mb" "$(maximum "${mem_curl_rss[@]}")" "$c_curl"
row "SHA-256 pass (openssl speed -evp sha256)" "$c_hash" "$mb" "" "$c_hash"
echo "  wall, lunvar-cli / curl -o: $(ratio "$m_cli" "$m_curl")x (reported: nginx's encryption shares the two cores)"
echo "  cpu, lunvar-cli / (curl -o + SHA-256 pass) = $c_cli / $floor s: $(ratio "$c_cli" "$floor")x (goal: at most 1.20x)"
echo "  cpu, no page / floor: $(ratio "$c_ours" "$floor")x"
figure "download in memory, lunvar-cli (wall)" "$m_cli" "$m_curl" s report
figure "download in memory, lunvar-cli (CPU vs floor)" "$c_cli" "$floor" s "<= 1.20"
fi
if [[ $parts == *repair* ]]; then
  # The repair's host steps as the page runs them after the folder's removal. The address is one
  # nobody answers: a request would fail the run.
  dest="$work/out/cliente"
  kept="$work/out/game.zip"
  cp "$work/game.zip" "$kept"
  kept_sha=$(sha256sum "$kept" | cut -c1-64)
  download_args=$(printf '{"url":"https://127.0.0.1:1/game.zip","destPath":"%s","expectedSha256":"%s"}' "$kept" "$kept_sha")
  extract_args=$(printf '{"zipPath":"%s","destPath":"%s"}' "$kept" "$dest")
  repair() {
    "$cli_prog" invoke download_game_update "$download_args" | grep -q '"result":null' &&
      "$cli_prog" invoke extract_zip "$extract_args" | grep -q '"result":null'
  }
  floor() { openssl dgst -sha256 "$kept" >/dev/null && "$cli_prog" invoke extract_zip "$extract_args" >/dev/null; }
  rep_ours=() rep_ours_rss=() rep_ours_cpu=() rep_floor=() rep_floor_rss=() rep_floor_cpu=()
  export -f repair floor
  export cli_prog kept dest download_args extract_args
  for ((i = 0; i < runs; i++)); do
    rm -rf "$dest"
    timed rep_ours bash -c repair
    rm -rf "$dest"
    timed rep_floor bash -c floor
  done
  rm -rf "$dest"
  m_rep=$(median "${rep_ours[@]}")
  m_floor=$(median "${rep_floor[@]}")
  archive_size=$(($(stat -c %s "$kept") / 1000000))
  echo
  echo "repair with the kept archive intact ($files files, $archive_size MB archive), median of $runs paired runs"
  row "download_game_update + extract_zip" "$m_rep" "$archive_size" "" "$(median "${rep_ours_cpu[@]}")"
  row "openssl dgst -sha256 + extract_zip" "$m_floor" "$archive_size" "" "$(median "${rep_floor_cpu[@]}")"
  echo "  ours / (one read + unpacking): $(ratio "$m_rep" "$m_floor")x (goal: at most 1.1x)"
  figure "repair, archive intact (wall)" "$m_rep" "$m_floor" s "<= 1.1"
  rm -f "$kept"
fi

[[ $parts == *extract* ]] || exit 0

dest="$work/out/cliente"
unpacked=$(python3 -c "import zipfile,sys; print(sum(i.file_size for i in zipfile.ZipFile(sys.argv[1]).infolist()) / 1e6)" "$work/game.zip")
ours=() ours_rss=() ours_cpu=() bsd=() bsd_rss=() bsd_cpu=() unz=() unz_rss=() unz_cpu=()
rm_ours=() rm_ours_rss=() rm_ours_cpu=() rm_rf=() rm_rf_rss=() rm_rf_cpu=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$dest"
  timed ours "$bench" extract "$work/game.zip" "$dest"
  rm -rf "$dest" && mkdir -p "$dest"
  timed bsd bsdtar -xf "$work/game.zip" -C "$dest"
  rm -rf "$dest" && mkdir -p "$dest"
  timed unz unzip -q -o "$work/game.zip" -d "$dest"
  # Removal: the same unpacked tree, made afresh (and written out) for each side.
  timed rm_ours "$bench" remove "$dest"
  mkdir -p "$dest" && bsdtar -xf "$work/game.zip" -C "$dest"
  timed rm_rf rm -rf "$dest"
done
rm -rf "$dest"
m_ours=$(median "${ours[@]}")
m_bsd=$(median "${bsd[@]}")
m_unz=$(median "${unz[@]}")
echo
echo "extraction of a game-like archive ($files files, $unpacked MB unpacked, $(($(stat -c %s "$work/game.zip") / 1000000)) MB archive), median of $runs paired runs"
row "extract_zip" "$m_ours" "$unpacked" "$(maximum "${ours_rss[@]}")" "$(median "${ours_cpu[@]}")"
row "bsdtar -xf" "$m_bsd" "$unpacked" "$(maximum "${bsd_rss[@]}")" "$(median "${bsd_cpu[@]}")"
row "unzip -q -o" "$m_unz" "$unpacked" "$(maximum "${unz_rss[@]}")" "$(median "${unz_cpu[@]}")"
echo "  wall, ours / bsdtar: $(ratio "$m_ours" "$m_bsd")x (goal: at most 0.67x, 1.5x faster); unzip / bsdtar: $(ratio "$m_unz" "$m_bsd")x"
echo "  cpu, ours / bsdtar: $(ratio "$(median "${ours_cpu[@]}")" "$(median "${bsd_cpu[@]}")")x (every thread's time, added up)"
figure "extraction (wall)" "$m_ours" "$m_bsd" s "<= 0.67"
figure "extraction (CPU)" "$(median "${ours_cpu[@]}")" "$(median "${bsd_cpu[@]}")" s -
figure "extraction peak memory" "$(awk -v k="$(maximum "${ours_rss[@]}")" 'BEGIN {printf "%.1f", k / 1024}')" - MiB -

m_rm_ours=$(median "${rm_ours[@]}")
m_rm_rf=$(median "${rm_rf[@]}")
echo
echo "removal of the unpacked folder ($files files), median of $runs paired runs"
row "delete_game_folder" "$m_rm_ours" "$unpacked" "$(maximum "${rm_ours_rss[@]}")" "$(median "${rm_ours_cpu[@]}")"
row "rm -rf" "$m_rm_rf" "$unpacked" "$(maximum "${rm_rf_rss[@]}")" "$(median "${rm_rf_cpu[@]}")"
echo "  ours / rm -rf: $(ratio "$m_rm_ours" "$m_rm_rf")x (goal: at most 1.2x)"
figure "removal (wall)" "$m_rm_ours" "$m_rm_rf" s "<= 1.2"
