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

# The reading loop hands over by files, never by how fast either side is:
# lister rewrites the beacon text at least this many times, and goes on
# until DOS has made at least this many copies while it was rewriting.
readonly min_rewrites=200
readonly min_copies=500
# Copies DOS makes under names of their own, every one of them checked;
# after these it goes on reading into one name until told to stop.
readonly named_copies=20000
# Upper bounds, in seconds: one DOSBox session that runs a few commands,
# and lister's rewriting. The reading session spans the rewriting plus a
# start and an end. All are far above a normal run, which takes seconds.
readonly session_limit=60
readonly rewrite_limit=120
readonly loop_session_limit=$((rewrite_limit + 2 * session_limit))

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

# Starts DOSBox in the background on the mailbox, running batch file $1,
# killed after $2 seconds (default session_limit). HOME points into the
# scratch directory so no user configuration is read or written.
dosbox_limit=$session_limit
start_dosbox() {
  dosbox_limit=${2:-$session_limit}
  HOME=$scratch/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout -s KILL "$dosbox_limit" dosbox -conf "$conf" \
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
    fail "DOSBox running $1 ended with status $rc (137: killed after ${dosbox_limit} s)"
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
#
# Each side hands over to the other by files. DOSBox sees a file removed
# beside it at once, but may not see a new one until RESCAN, so every
# signal to DOS is the removal of a flag that exists from the start:
#   DOS copies the first version, writes STARTED.FLG and waits;
#   lister rewrites once, then removes WAIT.FLG: every named copy DOS makes
#     from here on is made after a rewrite landed;
#   lister goes on rewriting, alternating the two headers, until it has
#     rewritten min_rewrites times and copy C<min_copies + 1> exists (so
#     min_copies copies were made whole while it rewrote), then removes
#     RUN.FLG;
#   DOS, which never runs out (after its named copies it reads on into
#     MORE.TXT), copies once more into FINAL.TXT: the last version.

touch "$mb/RUN.FLG" "$mb/WAIT.FLG"
mkdir "$out/LOOP"
{
  echo 'TYPE SYSTEM\BEACON.TXT>C:\OUT\FIRST.TXT'
  echo 'ECHO s>C:\OUT\STARTED.FLG'
  # GOTO searches from the top of the file: the short loops live there.
  echo ':HOLD'
  echo 'IF EXIST WAIT.FLG GOTO HOLD'
  echo 'GOTO COPIES'
  echo ':MORE'
  echo 'TYPE SYSTEM\BEACON.TXT>C:\OUT\LOOP\MORE.TXT'
  echo 'IF EXIST RUN.FLG GOTO MORE'
  echo 'GOTO END'
  echo ':COPIES'
  for ((i = 1; i <= named_copies; i++)); do
    echo "TYPE SYSTEM\\BEACON.TXT>C:\\OUT\\LOOP\\C$i.TXT"
    echo 'IF NOT EXIST RUN.FLG GOTO END'
  done
  echo 'GOTO MORE'
  echo ':END'
  echo 'TYPE SYSTEM\BEACON.TXT>C:\OUT\FINAL.TXT'
  echo 'ECHO s>C:\OUT\ENDED.FLG'
} | write_batch LOOP.BAT
cp "$mb/SYSTEM/BEACON.TXT" "$scratch/versions/0"

# rewrite N: lister's Nth rewrite, from header24 when N is odd and header12
# (the first version's) when even, so that every rewrite changes the text.
rewrite() {
  local header=header12
  if (($1 % 2)); then header=header24; fi
  cp "$scratch/$header" "$mb/SYSTEM/KOLMARD.DMS"
  run_lister || return 1
  cp "$mb/SYSTEM/BEACON.TXT" "$scratch/versions/$1"
}

# Named copies DOS has begun, counted from the files; MORE.TXT means all.
named_copies_begun() {
  if [[ -e $out/LOOP/MORE.TXT ]]; then
    echo "$named_copies"
  else
    find "$out/LOOP" -maxdepth 1 -name 'C*.TXT' | wc -l
  fi
}

last=0
copies_while_rewriting=0
start_dosbox LOOP.BAT "$loop_session_limit"
if wait_for_dos "$out/STARTED.FLG" && rewrite 1; then
  last=1
  rm "$mb/WAIT.FLG"
  deadline=$((SECONDS + rewrite_limit))
  while ((last < min_rewrites)) || [[ ! -e $out/LOOP/C$((min_copies + 1)).TXT ]]; do
    if ((SECONDS >= deadline)); then
      fail "after ${rewrite_limit} s lister had rewritten $last times" \
        "(need $min_rewrites) and DOS had begun $(named_copies_begun) copies" \
        "(need $((min_copies + 1)))"
      break
    fi
    if ! kill -0 "$dosbox_pid" 2>/dev/null; then
      fail "DOSBox ended after $(named_copies_begun) copies, with lister at rewrite $last"
      break
    fi
    rewrite $((last + 1)) || break
    last=$((last + 1))
  done
  # Every named copy but the one under way, if any, is whole by now.
  if [[ -e $out/LOOP/MORE.TXT ]]; then
    copies_while_rewriting=$named_copies
  else
    copies_while_rewriting=$(($(named_copies_begun) - 1))
  fi
  if [[ -e $out/ENDED.FLG ]]; then
    fail "DOS ended its reading loop before lister's last rewrite"
  fi
  rm "$mb/RUN.FLG"
  finish_dosbox LOOP.BAT || true
  [[ -e $out/ENDED.FLG ]] || fail "DOS did not finish its reading loop"
  same "$scratch/versions/0" "$out/FIRST.TXT" "DOS's first copy against the first version"
  same "$scratch/versions/$last" "$out/FINAL.TXT" \
    "DOS's final copy against lister's last version ($last)"
  if ((copies_while_rewriting < min_copies)); then
    fail "DOS made $copies_while_rewriting copies while lister rewrote (need $min_copies)"
  fi
else
  rm -f "$mb/WAIT.FLG" "$mb/RUN.FLG"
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
done < <(cd "$out/LOOP" && find . -maxdepth 1 -name '*.TXT' -printf '%f\0' |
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
echo "loop: lister rewrote $last times in the loop; DOS made" \
  "$copies_while_rewriting copies meanwhile and $copies in all" \
  "(${#version_of[@]} distinct versions; copies per version read:${spread:- none});" \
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
