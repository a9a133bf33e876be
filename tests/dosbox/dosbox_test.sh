#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End-to-end test against the real DOS side: Debian's DOSBox, headless, on a
# scratch mailbox mounted as C:, with lister running natively beside it.
#
#   dosbox_test.sh LISTER MAKE_EXAMPLE_HEADER
#
# Exit 0 when every check passes, 1 with one line per failed check, 77 when
# DOSBox is missing and cannot be installed.
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 LISTER MAKE_EXAMPLE_HEADER" >&2
  exit 2
fi
lister=$(realpath "$1")
make_header=$(realpath "$2")

# How many times lister rewrites the beacon text while DOS reads it.
readonly rewrites=200
# Lines of TYPE in the reading loop: far more than DOS gets through while
# lister runs, so DOS is still reading when the last rewrite lands.
readonly loop_reads=20000
# Upper bound for one DOSBox session, in seconds.
readonly session_limit=30

ensure_dosbox() {
  command -v dosbox >/dev/null && return
  if [[ $(id -u) -ne 0 ]]; then
    echo "dosbox cannot be installed: it is missing and this is not root"
    exit 77
  fi
  if ! command -v apt-get >/dev/null; then
    echo "dosbox cannot be installed: it is missing and there is no apt-get"
    exit 77
  fi
  local log
  log=$(mktemp)
  if ! { apt-get update && DEBIAN_FRONTEND=noninteractive \
      apt-get install -y --no-install-recommends dosbox; } >"$log" 2>&1 ||
     ! command -v dosbox >/dev/null; then
    echo "dosbox cannot be installed: $(tail -n 1 "$log")"
    rm -f "$log"
    exit 77
  fi
  rm -f "$log"
}
ensure_dosbox

scratch=$(mktemp -d)
dosbox_pid=
cleanup() {
  # DOSBox ignores SIGTERM, and timeout only forwards what it gets: end the
  # emulator under our timeout by its parent's id.
  if [[ -n $dosbox_pid ]]; then
    pkill -KILL -P "$dosbox_pid" 2>/dev/null || true
    wait "$dosbox_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
set -E
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND failed"' ERR

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

mb=$scratch/mailbox
out=$mb/OUT
mkdir -p "$mb/SYSTEM" "$out" "$mb/PROBE" "$scratch/home" "$scratch/versions"
"$make_header" "$scratch/header12" 12
"$make_header" "$scratch/header24" 24
cp "$scratch/header12" "$mb/SYSTEM/KOLMARD.DMS"

conf=$scratch/dosbox.conf
cat >"$conf" <<'EOF'
[sdl]
output=surface
[dosbox]
memsize=16
[cpu]
core=auto
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
mididevice=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
keyboardlayout=none
EOF

# Writes a DOS batch file (CR LF) into the mailbox from lines on stdin.
write_batch() {
  sed 's/$/\r/' >"$mb/$1"
}

# Starts DOSBox in the background on the mailbox, running batch file $1.
# HOME points into the scratch directory so no user configuration is read or
# written.
start_dosbox() {
  HOME=$scratch/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout -s KILL "$session_limit" dosbox -conf "$conf" \
    -c "mount c \"$mb\"" -c "c:" -c "call $1" -c exit \
    >"$scratch/$1.log" 2>&1 </dev/null &
  dosbox_pid=$!
}

# Waits for the session started last; fails the check if it had to be killed.
finish_dosbox() {
  local rc=0
  wait "$dosbox_pid" || rc=$?
  dosbox_pid=
  if [[ $rc -ne 0 ]]; then
    fail "DOSBox running $1 ended with status $rc (137: killed after ${session_limit} s)"
    return 1
  fi
}

run_dosbox() {
  start_dosbox "$1"
  finish_dosbox "$1"
}

# Waits until DOS has written file $1; gives up when DOSBox has ended.
wait_for_dos() {
  while [[ ! -e $1 ]]; do
    if ! kill -0 "$dosbox_pid" 2>/dev/null; then
      [[ -e $1 ]] && return 0
      fail "DOSBox ended before writing $(basename "$1")"
      return 1
    fi
    sleep 0.01
  done
}

run_lister() {
  if ! (cd "$mb" && LISTER_MAILBOX=$mb "$lister" /B) >"$scratch/lister.log" 2>&1; then
    fail "lister /B failed: $(head -n 1 "$scratch/lister.log")"
    return 1
  fi
}

# same FILE_A FILE_B WHAT: byte-for-byte comparison, one line on mismatch;
# the test goes on to report the other checks.
same() {
  local why
  if ! why=$(cmp -- "$1" "$2" 2>&1); then
    fail "$3: ${why:-differs}"
  fi
}

# --- DOS writes the beacon text, lister rewrites it, DOS reads every output.

beacon_lines=(
  "PI8AMS mailbox Amsterdam"
  "Welkom, meld je aan met je roepnaam."
  "Momenteel: 0 actieve berichten."
  "Er is post voor: niemand."
  "De sysop is bereikbaar op woensdag."
)
{
  echo "ECHO ${beacon_lines[0]}>SYSTEM\\BEACON.TXT"
  for line in "${beacon_lines[@]:1}"; do
    echo "ECHO $line>>SYSTEM\\BEACON.TXT"
  done
} | write_batch WRITE.BAT
printf '%s\r\n' "${beacon_lines[@]}" >"$scratch/dos_beacon"
run_dosbox WRITE.BAT || true
same "$scratch/dos_beacon" "$mb/SYSTEM/BEACON.TXT" "the beacon text DOS wrote with ECHO"

run_lister || true
printf '%s\r\n' "PI8AMS mailbox Amsterdam" "Welkom, meld je aan met je roepnaam." \
  "Momenteel: 8 actieve berichten." "Er is post voor:  PA3XYZ PD0KLM pe1abc " \
  "De sysop is bereikbaar op woensdag." >"$scratch/want_beacon"
same "$scratch/want_beacon" "$mb/SYSTEM/BEACON.TXT" "the beacon text lister wrote"
for f in kollist.dat aantal.lst; do
  [[ -f $mb/$f ]] || fail "lister wrote no $f"
done

# Probes for what TYPE does to the bytes: every byte but Ctrl-Z passes
# unchanged, no line end is added at the end, and the copy stops before the
# first Ctrl-Z.
for ((b = 0; b < 256; b++)); do
  if ((b != 26)); then printf '%b' "\\0$(printf %03o "$b")"; fi
done >"$mb/PROBE/BYTES.DAT"
printf 'ab\r\ncd' >"$mb/PROBE/NOEOL.TXT"
printf 'ab\r\n\032cd\r\n' >"$mb/PROBE/CTRLZ.TXT"
printf 'ab\r\n' >"$scratch/want_ctrlz"
write_batch READ.BAT <<'EOF'
TYPE KOLLIST.DAT>C:\OUT\KOLLIST.TXT
TYPE AANTAL.LST>C:\OUT\AANTAL.TXT
TYPE SYSTEM\BEACON.TXT>C:\OUT\BEACON.TXT
TYPE PROBE\BYTES.DAT>C:\OUT\BYTES.DAT
TYPE PROBE\NOEOL.TXT>C:\OUT\NOEOL.TXT
TYPE PROBE\CTRLZ.TXT>C:\OUT\CTRLZ.TXT
EOF
run_dosbox READ.BAT || true
same "$mb/PROBE/BYTES.DAT" "$out/BYTES.DAT" "TYPE of every byte value but Ctrl-Z"
same "$mb/PROBE/NOEOL.TXT" "$out/NOEOL.TXT" "TYPE of a file without a final line end"
same "$scratch/want_ctrlz" "$out/CTRLZ.TXT" "TYPE of a file with a Ctrl-Z (kept up to it)"
same "$mb/kollist.dat" "$out/KOLLIST.TXT" "TYPE KOLLIST.DAT against kollist.dat"
same "$mb/aantal.lst" "$out/AANTAL.TXT" "TYPE AANTAL.LST against aantal.lst"
same "$mb/SYSTEM/BEACON.TXT" "$out/BEACON.TXT" "TYPE SYSTEM\\BEACON.TXT against the beacon text"

# --- DOS reads the beacon text over and over while lister rewrites it.

# A flag that exists from the start: DOSBox sees a removal at once, so
# removing it tells DOS to stop (a new file it might not see).
touch "$mb/RUN.FLG"
mkdir "$out/LOOP"
{
  echo 'ECHO s>C:\OUT\STARTED.FLG'
  for ((i = 1; i <= loop_reads; i++)); do
    echo "TYPE SYSTEM\\BEACON.TXT>C:\\OUT\\LOOP\\C$i.TXT"
    echo 'IF NOT EXIST RUN.FLG GOTO END'
  done
  echo ':END'
  echo 'ECHO s>C:\OUT\ENDED.FLG'
} | write_batch LOOP.BAT
cp "$mb/SYSTEM/BEACON.TXT" "$scratch/versions/0"
start_dosbox LOOP.BAT
if wait_for_dos "$out/STARTED.FLG"; then
  for ((i = 1; i <= rewrites; i++)); do
    if ((i % 2)); then header=header24; else header=header12; fi
    cp "$scratch/$header" "$mb/SYSTEM/KOLMARD.DMS"
    run_lister || break
    cp "$mb/SYSTEM/BEACON.TXT" "$scratch/versions/$i"
  done
  if [[ -e $out/ENDED.FLG ]]; then
    fail "DOS ran out of reads before lister's last rewrite"
  fi
  rm "$mb/RUN.FLG"
  finish_dosbox LOOP.BAT || true
  [[ -e $out/ENDED.FLG ]] || fail "DOS did not finish its reading loop"
else
  finish_dosbox LOOP.BAT || true
fi

# Copies are grouped by checksum and size, one process for thousands of
# files; each group is then compared byte for byte, as one stream, with the
# version of that checksum repeated as often (sizes are equal, so every copy
# lines up with one whole version).
declare -A version_of=() group_of=()
written=0
while read -r crc size path; do
  written=$((written + 1))
  version_of["$crc $size"]=$path
done < <(cksum -- "$scratch/versions"/*)
copies=0
mixed=0
while read -r crc size name; do
  copies=$((copies + 1))
  if [[ -n ${version_of["$crc $size"]:-} ]]; then
    group_of["$crc $size"]+="$name "
  else
    mixed=$((mixed + 1))
    if ((mixed <= 10)); then
      fail "DOS copy $name ($size bytes) is none of the versions lister wrote"
    fi
  fi
done < <(cd "$out/LOOP" && find . -maxdepth 1 -name 'C*.TXT' -printf '%f\0' |
  xargs -0 -r cksum --)
if ((mixed > 10)); then
  fail "and $((mixed - 10)) more DOS copies that are none of lister's versions"
fi
seen=0
spread=
for key in "${!group_of[@]}"; do
  read -r -a names <<<"${group_of[$key]}"
  repeated=()
  for _ in "${names[@]}"; do repeated+=("${version_of[$key]}"); done
  if ! cmp -s <(cd "$out/LOOP" && cat -- "${names[@]}") <(cat -- "${repeated[@]}"); then
    fail "DOS copies with the checksum of $(basename "${version_of[$key]}") differ from it"
  fi
  seen=$((seen + 1))
  spread+=" ${#names[@]}"
done
echo "loop: DOS read $copies copies; lister wrote $written versions" \
  "(${#version_of[@]} distinct; copies per version read:${spread:- none});" \
  "$mixed copies matched none"
if ((copies == 0)); then
  fail "DOS read no copy of the beacon text in the loop"
elif ((seen < 2)); then
  fail "DOS read only $seen distinct versions: its reads did not overlap lister's rewrites"
fi

# --- What DOSBox sees of files changed beside it while it runs: a replaced
# file at once, a newly created one (lower-case name, in a directory DOS has
# already listed) only after RESCAN.

cp "$scratch/header12" "$mb/SYSTEM/KOLMARD.DMS"
run_lister || true
rm -f "$mb/aantal.lst"
cp "$mb/SYSTEM/BEACON.TXT" "$scratch/old_beacon"
cp "$mb/kollist.dat" "$scratch/old_kollist"
touch "$mb/HOLD.FLG"
write_batch CACHE.BAT <<'EOF'
TYPE SYSTEM\BEACON.TXT>C:\OUT\B1.TXT
TYPE KOLLIST.DAT>C:\OUT\K1.TXT
ECHO s>C:\OUT\READY.FLG
:WAIT
IF EXIST HOLD.FLG GOTO WAIT
TYPE SYSTEM\BEACON.TXT>C:\OUT\B2.TXT
TYPE KOLLIST.DAT>C:\OUT\K2.TXT
TYPE AANTAL.LST>C:\OUT\A2.TXT
RESCAN
TYPE AANTAL.LST>C:\OUT\A3.TXT
EOF
start_dosbox CACHE.BAT
if wait_for_dos "$out/READY.FLG"; then
  cp "$scratch/header24" "$mb/SYSTEM/KOLMARD.DMS"
  run_lister || true
  rm "$mb/HOLD.FLG"
  if finish_dosbox CACHE.BAT; then
    same "$scratch/old_beacon" "$out/B1.TXT" "DOS's first read of the beacon text"
    same "$scratch/old_kollist" "$out/K1.TXT" "DOS's first read of kollist.dat"
    if cmp -s "$scratch/old_beacon" "$mb/SYSTEM/BEACON.TXT"; then
      fail "lister left the beacon text unchanged for a new header"
    fi
    same "$mb/SYSTEM/BEACON.TXT" "$out/B2.TXT" "the replaced beacon text, read by the running DOS"
    same "$mb/kollist.dat" "$out/K2.TXT" "the replaced kollist.dat, read by the running DOS"
    if [[ ! -f $mb/aantal.lst ]]; then
      fail "lister did not create aantal.lst"
    else
      if cmp -s "$mb/aantal.lst" "$out/A2.TXT"; then
        fail "the running DOS saw the newly created aantal.lst before RESCAN"
      elif ! grep -q 'not found' "$out/A2.TXT"; then
        fail "TYPE AANTAL.LST before RESCAN gave neither the file nor 'not found'"
      fi
      same "$mb/aantal.lst" "$out/A3.TXT" "the newly created aantal.lst, read after RESCAN"
    fi
  fi
else
  finish_dosbox CACHE.BAT || true
fi

if ((failures > 0)); then
  echo "$failures failed"
  exit 1
fi
echo "all checks passed in $SECONDS s"
