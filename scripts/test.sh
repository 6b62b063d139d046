#!/usr/bin/env bash
# Installs what the tests need, builds with warnings as errors and runs the whole suite.
# Every test that needs a display starts its own private Xvfb server.
#
# Stages can be chosen for a quicker local run: REMOTE_TEST_STAGES="build ctest".
#   test.sh --check-tools   only says, stage by stage, whether every command it runs is there
# Caches (the Debian roots, downloaded packages, the Bluetooth guest's kernel) are kept in
# $REMOTE_CACHE_DIR, by default build/cache in the checkout.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check_tools_only=false
[ "${1:-}" = --check-tools ] && check_tools_only=true
# Only what the build needs is installed before it; the rest comes beside it (below).
$check_tools_only || "$root/scripts/install-deps.sh" run || exit 1

# The build first: every later stage needs it. Then the quick stages, so that a failure shows
# early; then the longest build's stage, whose tests leave the processors idle now and then for
# the last build, behind them, to use.
all_stages="build format ctest soak wayland bluetooth-vm package windows fuzz sanitize tsan"
stages=${REMOTE_TEST_STAGES:-$all_stages}
fuzz_seconds=${REMOTE_FUZZ_SECONDS:-20}
build="$root/build/test"
passed=0
failed=0
failures=()

# The commands each stage runs: its own, those of its scripts, those that set up the Debian
# roots, and those run inside the QEMU guest, which runs this machine's own programs. A stage
# whose command is missing fails naming it, instead of passing having checked nothing.
# The packages that bring them are in scripts/install-deps.sh.
declare -A stage_tools=(
  [format]="git clang-format"
  [build]="cmake ninja c++"
  [ctest]="ctest Xvfb unshare ip ss tc nft chromium tesseract zbarimg"
  [windows]="ctest Xvfb flock cmake x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump /usr/lib/wine/wine64 /usr/lib/wine/wineserver tar xz tesseract unshare ip makensis chromium"
  [sanitize]="debootstrap wget gpgv chroot unshare ip flock mount mknod setsid"
  [tsan]="cmake ninja c++ ctest Xvfb unshare ip"
  [fuzz]="cmake ninja clang clang++"
  [bluetooth-vm]="qemu-system-x86_64 /bin/busybox flock apt-get apt-cache dpkg-deb depmod modprobe gzip timeout python3 tesseract dbus-daemon dbus-send btvirt /usr/libexec/bluetooth/bluetoothd btmgmt btmon sdptool Xvfb"
  [soak]="cmake ninja timeout Xvfb unshare ip"
  [wayland]="ctest dbus-run-session dbus-send mutter pipewire wireplumber unshare ip sway /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr kwin_wayland /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"
  [package]="cmake cpack dpkg-deb dpkg-shlibdeps file strip gzip zcat groff desktop-file-validate appstreamcli lintian debootstrap wget gpgv chroot unshare ip flock mount mknod setsid"
)

# The Debian package of each command above, named when the command is missing.
declare -A tool_package=(
  [git]=git [clang-format]=clang-format [cmake]=cmake [ctest]=cmake [cpack]=cmake
  [ninja]=ninja-build [c++]=build-essential [Xvfb]=xvfb [ip]=iproute2 [clang]=clang
  [clang++]=clang [x86_64-w64-mingw32-g++-posix]=g++-mingw-w64-x86-64-posix
  [/usr/lib/wine/wine64]=wine64 [/usr/lib/wine/wineserver]=wine64 [debootstrap]=debootstrap
  [wget]=wget [gpgv]=gpgv [qemu-system-x86_64]=qemu-system-x86 [/bin/busybox]=busybox-static
  [depmod]=kmod [modprobe]=kmod [python3]=python3 [tesseract]=tesseract-ocr [zbarimg]=zbar-tools
  [dbus-daemon]=dbus [dbus-send]=dbus [btvirt]=bluez-test-tools
  [/usr/libexec/bluetooth/bluetoothd]=bluez [btmgmt]=bluez [btmon]=bluez [sdptool]=bluez
  [dpkg-shlibdeps]=dpkg-dev [file]=file [strip]=binutils [groff]=groff-base
  [desktop-file-validate]=desktop-file-utils [appstreamcli]=appstream [lintian]=lintian
  [unshare]=util-linux [flock]=util-linux [setsid]=util-linux [mount]=mount [mknod]=coreutils
  [chroot]=coreutils [timeout]=coreutils [gzip]=gzip [zcat]=gzip [apt-get]=apt [apt-cache]=apt
  [dpkg-deb]=dpkg [dbus-run-session]=dbus [mutter]=mutter [pipewire]=pipewire
  [wireplumber]=wireplumber [x86_64-w64-mingw32-objdump]=binutils-mingw-w64-x86-64 [tar]=tar
  [xz]=xz-utils [chromium]=chromium [ss]=iproute2 [tc]=iproute2 [nft]=nftables [makensis]=nsis
  [sway]=sway
  [/usr/libexec/xdg-desktop-portal]=xdg-desktop-portal
  [/usr/libexec/xdg-desktop-portal-wlr]=xdg-desktop-portal-wlr [kwin_wayland]=kwin-wayland
  [/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde]=xdg-desktop-portal-kde
)

missing_tools() { # missing_tools STAGE: prints the stage's commands that are not found
  local tool
  for tool in ${stage_tools[$1]:-}; do
    case $tool in
    /*) [ -x "$tool" ] && continue ;;
    *) command -v "$tool" >/dev/null && continue ;;
    esac
    echo "$tool${tool_package[$tool]:+ (package ${tool_package[$tool]})}"
  done
}

# The one file a stage needs that no command stands for: clang's fuzzing runtime, which the
# clang package does not bring.
missing_files() { # missing_files STAGE
  [ "$1" = fuzz ] || return 0
  command -v clang >/dev/null || return 0
  local dir
  dir="$(clang -print-resource-dir)/lib/linux"
  for lib in fuzzer asan ubsan_standalone; do
    [ -f "$dir/libclang_rt.$lib-$(uname -m).a" ] ||
      echo "$dir/libclang_rt.$lib-$(uname -m).a (package libclang-rt-14-dev)"
  done
}

if $check_tools_only; then
  bad=0
  for name in $all_stages; do
    missing=$( { missing_tools "$name"; missing_files "$name"; } | paste -sd, - | sed 's/,/, /g')
    if [ -n "$missing" ]; then
      echo "$name: MISSING $missing"
      bad=$((bad + 1))
    else
      echo "$name: all found (${stage_tools[$name]})"
    fi
  done
  echo "tools: $(($(wc -w <<<"$all_stages") - bad)) stages complete, $bad incomplete"
  [ "$bad" -eq 0 ]
  exit
fi

stage_names=()
stage_times=()
stage_results=()
stage_busy=()
# A stage may set stage_note to a few words that its summary line then carries (the Bluetooth
# guest's count of repeated runs), so a figure that should stay at zero is seen when it rises.
stage_note=""

chosen() { case " $stages " in *" $1 "*) return 0 ;; esac; return 1; }
logs="$root/build/logs"

# Two kinds of work run in the background, so that the two processors are seldom idle:
#  - set-up, beside the build stage (which needs only the run profile): the packages only the
#    tests need, then the Bluetooth guest's kernel and the Debian roots of the package and sanitize
#    stages. Every stage after the build waits for all of it: its disk writes (dpkg's above all)
#    would otherwise compete with the timed tests, which no I/O class keeps away on every disk;
#  - the later stages' builds (Windows, fuzzing, ThreadSanitizer, and ASan with UBSan against
#    Qt 6.8: each a whole build of its own), one after another in the idle scheduling class as
#    soon as the build stage is done: they take only the processor time that the test stages
#    leave unused while they wait on sockets, displays and the QEMU guest, and give it back at
#    once.
# Every step is also done by its own stage, under the same lock, when that stage starts: the
# stage then finds it done, or waits for it, raising it to normal priority first. A step that
# failed in the background fails again in its stage, with its output, so nothing is hidden.

# The processes below a background chain: a step a stage waits for leaves the idle classes (a
# ninja with it, so the compilers it starts next do too); the steps after it, which the chain's
# own process starts, stay idle.
workers_of() { # workers_of PID
  awk -v top="$1" '
    FNR == 1 { s = $0; sub(/^.*\) /, "", s); split(s, f, " "); pid = FILENAME
               gsub(/[^0-9]/, "", pid); parent[pid] = f[2] }
    END { n = 0; queue[n++] = top
          for (i = 0; i < n; i++) for (p in parent) if (parent[p] == queue[i]) { queue[n++] = p; print p } }
  ' /proc/[0-9]*/stat 2>/dev/null
}
raise() { # raise PID: the chain's running step to normal priority
  [ -n "$1" ] || return 0
  local pid
  for pid in $(workers_of "$1"); do
    chrt --other -a -p 0 "$pid" 2>/dev/null
    ionice -c 2 -n 4 -p "$pid" 2>/dev/null
  done
}
idle_ok() { command -v chrt >/dev/null && chrt --idle 0 true 2>/dev/null; }
become_idle() { # the calling (sub)shell and all it starts
  chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1
  ionice -c 3 -p "$BASHPID" 2>/dev/null
  return 0
}

setup_pid=""
setup_step() { # setup_step NAME COMMAND...: one step, its output in the set-up log
  local name=$1 start=$SECONDS status
  shift
  echo "--- $name" >>"$logs/setup.log"
  "$@" >>"$logs/setup.log" 2>&1 </dev/null
  status=$?
  echo "$name: $([ $status -eq 0 ] && echo "done" || echo "FAILED ($status)") in $((SECONDS - start)) s"
}
setup_chain() {
  local start=$SECONDS
  setup_step "test packages" "$root/scripts/install-deps.sh" test
  chosen bluetooth-vm && setup_step "bluetooth-vm: guest kernel and initramfs" \
    "$root/tests/bluetooth-vm/prepare.sh" "${REMOTE_CACHE_DIR:-$root/build/cache}/bluetooth-vm"
  chosen package && setup_step "package: clean Debian 12 root" \
    "$root/tests/debian-root/bootstrap.sh" package debian12-minbase bookworm
  chosen sanitize && setup_step "sanitize: Debian 13 root and its packages" "$root/tests/qt68/run.sh" --prepare
  echo $((SECONDS - start)) >"$logs/setup.took"
  return 0
}
start_setup() {
  mkdir -p "$logs"
  : >"$logs/setup.log"
  rm -f "$logs/setup.took"
  setup_chain >"$logs/setup.summary" 2>&1 &
  setup_pid=$!
}
end_chain() { # end_chain PID NAME TITLE LOGS: waits for a background chain, shows its summary
  [ -n "$1" ] || return 1
  wait "$1"
  chain_took=$(cat "$logs/$2.took" 2>/dev/null)
  echo
  echo "=== $3: ${chain_took:-?} s (logs: $4) ==="
  sed 's/^/  /' "$logs/$2.summary"
}
end_setup() {
  end_chain "$setup_pid" setup "set-up beside the build" "$logs/setup.log" || return 0
  setup_pid=""
  setup_took=$chain_took
}

prebuilt_stages="windows fuzz sanitize tsan"
prebuild_pid=""
declare -A stage_build=(
  [windows]=build_windows [fuzz]=build_fuzzers [tsan]=build_tsan [sanitize]=build_sanitizers
)
locked() { # locked NAME COMMAND...: one build at a time in each build folder
  local name=$1
  shift
  (
    exec 8>"$root/build/$name.build-lock"
    if ! flock -n 8; then
      echo "(its build, started in the background, is not done: it now runs at normal priority)"
      raise "$prebuild_pid"
      flock 8
    fi
    "$@"
  )
}
prebuild_chain() {
  local name start all=$SECONDS
  become_idle
  for name in $prebuilt_stages; do
    chosen "$name" || continue
    # A stage whose commands are missing fails on its own; its build is not tried here.
    [ -z "$(missing_tools "$name")" ] || continue
    start=$SECONDS
    if locked "$name" "${stage_build[$name]}" >"$logs/prebuild-$name.log" 2>&1; then
      echo "$name: built in $((SECONDS - start)) s"
    else
      echo "$name: its build FAILED after $((SECONDS - start)) s (its stage builds it again)"
    fi
  done
  echo $((SECONDS - all)) >"$logs/prebuild.took"
}
start_prebuild() {
  [ -z "${prebuild_started:-}" ] || return 0
  prebuild_started=$SECONDS
  rm -f "$logs/prebuild.took"
  idle_ok || { echo "(no idle scheduling class here: each later build waits for its stage)"; return 0; }
  prebuild_chain >"$logs/prebuild.summary" 2>&1 &
  prebuild_pid=$!
}
end_prebuild() {
  end_chain "$prebuild_pid" prebuild "the later stages' builds, in the background" \
    "$logs/prebuild-*.log" || return 0
  prebuild_pid=""
  prebuild_took=$chain_took
}

# The processors' busy and idle time so far, in clock ticks (idle counts waiting for the disk).
cpu_ticks() { awk '/^cpu /{ print $2 + $3 + $4 + $7 + $8, $5 + $6 }' /proc/stat; }
# How busy the processors were since cpu_ticks printed BUSY IDLE, in percent: a stage that
# leaves them idle waits on something other than work.
cpu_busy_since() {
  local busy idle
  read -r busy idle < <(cpu_ticks)
  busy=$((busy - $1))
  idle=$((idle - $2))
  echo $((100 * busy / (busy + idle > 0 ? busy + idle : 1)))
}

stage() { # stage NAME COMMAND...
  local name=$1
  shift
  chosen "$name" || return 0
  if [ "$name" != build ]; then
    end_setup
    start_prebuild
  fi
  echo
  echo "=== $name ==="
  local start=$SECONDS missing result ticks
  ticks=$(cpu_ticks)
  stage_note=""
  missing=$( { missing_tools "$name"; missing_files "$name"; } | paste -sd, - | sed 's/,/, /g')
  if [ -n "$missing" ]; then
    echo "$name: missing: $missing; scripts/install-deps.sh test installs them"
    result=FAILED
  elif "$@"; then
    result=passed
  else
    result=FAILED
  fi
  local took=$((SECONDS - start))
  stage_names+=("$name")
  stage_times+=("$took")
  # shellcheck disable=SC2086 # two numbers
  stage_busy+=("$(cpu_busy_since $ticks)")
  stage_results+=("$result${stage_note:+, $stage_note}")
  if [ "$result" = passed ]; then
    passed=$((passed + 1))
    echo "=== $name: passed in $took s${stage_note:+ ($stage_note)} ==="
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "=== $name: FAILED after $took s${stage_note:+ ($stage_note)} ==="
  fi
}

# The time of every stage that ran, and the whole run's (install-deps.sh included).
print_times() {
  local i
  echo
  printf '%-14s %9s %9s  %s\n' stage seconds cpu-busy result
  for i in "${!stage_names[@]}"; do
    printf '%-14s %9d %8d%%  %s\n' "${stage_names[$i]}" "${stage_times[$i]}" "${stage_busy[$i]}" \
      "${stage_results[$i]}"
  done
  [ -n "${setup_took:-}" ] &&
    printf '%-14s %9s %9s  %s\n' set-up "$setup_took" "" "beside the build, not added"
  [ -n "${prebuild_took:-}" ] &&
    printf '%-14s %9s %9s  %s\n' later-builds "$prebuild_took" "" "in the background, not added"
  printf '%-14s %9d  (%d min %02d s)\n' total "$SECONDS" $((SECONDS / 60)) $((SECONDS % 60))
}

format_check() {
  local files
  # A checkout always has C++ files: an empty list means git failed, never "nothing to check".
  mapfile -t files < <(git -C "$root" ls-files '*.cpp' '*.h') || true
  [ ${#files[@]} -gt 0 ] || {
    echo "format: git listed no C++ files in $root"
    return 1
  }
  echo "checking ${#files[@]} files"
  (cd "$root" && clang-format --dry-run -Werror "${files[@]}")
}

# Line tables (-g1) are what a failing test's backtrace and the package's stripped binaries
# need; full debug information made every file a third slower to compile.
build_main() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREMOTE_WERROR=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null &&
    cmake --build "$build" -- --quiet
}

need_build() {
  [ -f "$build/build.ninja" ] || { echo "no build in $build: run the build stage first"; return 1; }
}

# Tests that start servers and displays run in a network namespace with only loopback up: the
# server's fixed ports and its discovery broadcasts never meet another run on this machine.
offline() {
  if unshare --net -- true 2>/dev/null; then
    unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    echo "(no network namespace available here: running on the host network)"
    "$@"
  fi
}

run_ctest() {
  need_build || return 1
  offline ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" \
    --timeout 300 -LE 'wine|wayland'
}

# The Windows side under Wine: the Qt-free realisations, then the whole program cross-built with
# MinGW-w64 and driven as a phone would (without the Qt for Windows archive that part is skipped,
# saying so, and under CI, CI=true, the stage fails).
build_windows() {
  "$root/tests/windows/stage.sh" --build "$build"
}
# The build stage configured the native build before MinGW-w64 and Wine were installed beside it:
# configured again now, it adds the Wine tests and builds their programs.
run_windows() {
  need_build || return 1
  cmake "$build" >/dev/null && cmake --build "$build" -- --quiet || return 1
  locked windows offline "$root/tests/windows/stage.sh" "$build"
}

# The builds that only run tests keep line tables, which is all that the sanitizers' reports and
# QtTest's output need, instead of full debug information (-g1: far less to write and link), and
# are unity builds (a few files compiled as one): the build stage still compiles every file on
# its own, so a missing include is caught there.
unity="-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8"
# The whole suite again with AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer,
# built against Qt 6.8 in a Debian 13 root: one build for the newer Qt and the sanitizers. The
# root holds its own lock for as long as its script runs.
build_sanitizers() {
  "$root/tests/qt68/run.sh" --build "$root/build/qt68"
}
run_sanitizers() {
  raise "$prebuild_pid"
  "$root/tests/qt68/run.sh" "$root/build/qt68"
}

# ThreadSanitizer over the tests of the stream, whose frames are made on threads of their own:
# the frame pipeline, the stream's control and its video decisions, the H.264 encoder, the X11
# grab, the Wayland grabber's picture notices and the built server end to end. Only what they
# need is built. Qt and the libraries below it are not built with the sanitizer, so the locks
# inside them are invisible to it; accesses made inside those libraries are left out
# (ignore_noninstrumented_modules) and everything this
# project's code touches is checked.
stream_test_targets="tst_screen tst_framepipeline tst_screenstreamvideo tst_h264frameencoder
  tst_x11grabber tst_wifistream tst_wifistream_screen tst_streampacing tst_monitors_x11
  tst_streamscreengrabber tst_e2e_stream KelvoRemoteServer remote-client"
build_tsan() {
  local dir="$root/build/tsan"
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREMOTE_WERROR=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" $unity -DREMOTE_SANITIZE=thread \
    -DREMOTE_BENCH=OFF >/dev/null &&
    cmake --build "$dir" --target $stream_test_targets -- --quiet
}
run_tsan() {
  local dir="$root/build/tsan"
  locked tsan build_tsan || return 1
  TSAN_OPTIONS="ignore_noninstrumented_modules=1:second_deadlock_stack=1" \
    offline ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$(nproc)" \
    --timeout 600 -L stream
}

# libFuzzer over the command parser, the door and both line framings, a fixed short time each;
# line tables and a unity build, as for the sanitizers.
build_fuzzers() {
  local dir="$root/build/fuzz"
  # shellcheck disable=SC2086
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" $unity -DREMOTE_FUZZ=ON \
    -DREMOTE_BENCH=OFF >/dev/null &&
    cmake --build "$dir" --target fuzzers -- --quiet
}
run_fuzzers() {
  locked fuzz build_fuzzers || return 1
  "$root/scripts/fuzz.sh" "$root/build/fuzz" "$fuzz_seconds"
}

# The guest's virtual controllers (btvirt) now and then fail a pairing or a link on their own
# (tests/bluetooth-vm/README.md); a failed run is repeated once, both results are shown, and the
# stage's summary line says how many runs were repeated, so a rising flake rate is seen.
run_bluetooth_vm() {
  need_build || return 1
  stage_note="repeated runs: 0"
  "$root/tests/bluetooth-vm/run.sh" "$build" && return 0
  echo "bluetooth-vm: the guest run failed; running it once more"
  stage_note="repeated runs: 1"
  "$root/tests/bluetooth-vm/run.sh" "$build"
}

run_soak() {
  need_build || return 1
  offline "$root/tests/soak/soak.sh" "$build" "${REMOTE_SOAK_SECONDS:-20}"
}

# The install layout, the Debian package and that package installed on a clean Debian 12.
run_package() {
  need_build || return 1
  "$root/tests/package/run.sh" "$build"
}

# The built server on headless mutter 43 with PipeWire, through a portal of the tests' own
# (tests/wayland/run-session.sh), on headless sway 1.7 with the desktop portal's wlroots back-end
# (tests/wayland/run-sway-session.sh) and on headless KWin 5.27 with its KDE back-end
# (tests/wayland/run-kwin-session.sh); about a minute, 20 s and a minute, one after the other
# (they share the fixed ports). Prints the figures they measured, or on failure the end of their
# output.
run_wayland() {
  need_build || return 1
  local log="$build/wayland-stage.log" status
  offline ctest --test-dir "$build" --timeout 300 -L wayland -V >"$log" 2>&1
  status=$?
  # A skip means the compositor was missing after all: not a pass.
  grep -q 'Skipped\|Not Run' "$log" && status=1
  if [ "$status" -eq 0 ]; then
    sed -En 's/^[0-9]+: //; /^(run-session: mutter|run-(sway|kwin)-session: |QINFO|SKIP|Totals)/p' "$log"
  else
    sed -E 's/^[0-9]+: //' "$log" | tail -n 150
    echo "(all of it: $log)"
  fi
  return "$status"
}

declare -A stage_command=(
  [format]=format_check [build]=build_main [ctest]=run_ctest [soak]=run_soak
  [wayland]=run_wayland [bluetooth-vm]=run_bluetooth_vm [package]=run_package
  [windows]=run_windows [fuzz]=run_fuzzers [tsan]=run_tsan [sanitize]=run_sanitizers
)
start_setup
for name in $all_stages; do
  stage "$name" "${stage_command[$name]}"
done
end_setup
end_prebuild

print_times
echo
if [ "$failed" -gt 0 ]; then
  echo "failed stages: ${failures[*]}"
fi
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
