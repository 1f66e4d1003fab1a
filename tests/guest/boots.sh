#!/usr/bin/env bash
# A real power-off, inside a guest this script boots under qemu: a Debian
# bookworm root file system (made once with debootstrap from the mirror of
# this machine's own apt sources and kept in build/vm/), the tool's Debian
# package installed in it, and three boots with systemd:
#
#  1. the test user, logged in automatically on the first virtual console
#     with Debian's stock login PATH and COMSPEC unset, starts the tool: it
#     must power the guest off by itself (qemu ends, systemd's shutdown ran
#     to power off, the guest's watchdog did not fire);
#  2. a system service starts the tool as the same user, outside any login
#     session: the power-off is refused, the tool ends with status 0 and
#     only the watchdog ends the guest;
#  3. the host logs in as the test user over SSH (qemu's user-mode network,
#     restricted: the guest reaches nothing, and only a port on this
#     machine's loopback reaches the guest's SSH server) and starts the tool
#     there: refused as well, and only the watchdog ends the guest;
#
# and, at the same time, three boots of a variant of that root with sysvinit
# as init and elogind as the login manager (kept in build/vm/ too):
#
#  4. the test user, logged in on the first virtual console, starts the
#     tool: `shutdown` refuses a user who is not root, and the tool's
#     `loginctl poweroff` powers the guest off (init entered runlevel 0, the
#     watchdog did not fire);
#  5. init starts the tool as the same user, outside any login session:
#     elogind refuses, the tool ends with status 0 and only the watchdog
#     ends the guest;
#  6. root, logged in on the first virtual console, starts the tool:
#     `shutdown` powers the guest off.
#
# The package is the one build/packages/SHA256SUMS lists, checked against
# it, when scripts/package made one; otherwise it is built here the same
# way. Every boot runs the tool as /usr/bin/shutdown_timer, found on PATH.
#
# A boot is judged by what the guest records (tests/guest/record) on its third
# serial port, build/vm/<boot>.record: who ran the tool, in which session,
# what it said on its standard error and its exit status, whether the
# watchdog fired, and whether the init system shut the guest down. Its
# console (build/vm/<boot>.console.log) and its journal (systemd's,
# build/vm/<boot>.journal.log) are there for people to read. The guest's
# clock starts where the countdown's target comes seconds after the tool
# starts.
#
# Needs root, and the network the first time (debootstrap);
# SHUTDOWN_TIMER_SKIP_VM=1 skips the stage on machines without them. The
# tool runs only inside the guest: docs/DEVELOPING.md#how-no-test-can-power-anything-off.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here"
exec </dev/null

if [ "${SHUTDOWN_TIMER_SKIP_VM:-}" = 1 ]; then
    echo "test-vm: skipped (SHUTDOWN_TIMER_SKIP_VM=1)"
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "test-vm: needs root (debootstrap, a file system of root-owned files);" \
        "SHUTDOWN_TIMER_SKIP_VM=1 skips it" >&2
    exit 1
fi

scripts/ensure-packages --stage power-off-guests

guest_caller=test-vm
# shellcheck source=tests/guest/guest.sh
. tests/guest/guest.sh
vm=$guest_dir
# The guests' images are this run's: a second run at once refuses.
guest_profile sysvinit
guest_lock refuse
guest_profile systemd
guest_lock refuse

step() {
    printf '\n==== %s\n' "$*"
}

fail() {
    guest_fail "$@"
}

stage_start=$(date +%s)

step "The Debian package the guest installs"
sums=build/packages/SHA256SUMS
if [ -f "$sums" ]; then
    # The package scripts/package made, as long as it is the one it listed.
    listed=$(grep -E '^[0-9a-f]{64} [ *]shutdown-timer_[^ /]+_amd64\.deb$' "$sums") ||
        fail "$sums lists no .deb"
    [ "$(wc -l <<<"$listed")" -eq 1 ] || fail "$sums lists more than one .deb"
    deb=build/packages/${listed#* [ *]}
    (cd build/packages && sha256sum --check --strict <<<"$listed") ||
        fail "$deb is not the package $sums lists"
    echo "package: $deb, the one $sums lists"
else
    # None made yet: the same presets as scripts/package, into build/vm/deb/.
    cmake --preset deb
    cmake --build --preset deb
    rm -rf "$vm/deb"
    cpack --preset deb -B "$here/$vm/deb"
    debs=("$vm"/deb/shutdown-timer_*_amd64.deb)
    deb=${debs[0]}
    [ -f "$deb" ] || fail "cpack made no .deb in $vm/deb"
    echo "package: $deb, built here (no $sums: scripts/package has not run)"
fi
dpkg-deb --show "$deb"

step "Root file system ($guest_suite, debootstrap --variant=minbase)"
guest_root

# test_tree TREE: what the root file system TREE gets in every guest: its
# name, the test user, the countdown run from a login on the first virtual
# console, the watchdog, and the package, as a user installs it.
test_tree() {
    local tree=$1
    echo vm-test >"$tree/etc/hostname"
    chroot "$tree" useradd --create-home --shell /bin/bash --groups dialout tester
    cat tests/guest/profile >>"$tree/home/tester/.profile"
    install -D -m 755 tests/guest/start-countdown tests/guest/vm-test-watchdog tests/guest/record \
        tests/guest/record-shutdown -t "$tree/opt/vm-test/"
    cp "$deb" "$tree/tmp/shutdown-timer.deb"
    chroot "$tree" dpkg --install /tmp/shutdown-timer.deb
    rm "$tree/tmp/shutdown-timer.deb"
}

step "Guest image"
started=$(date +%s)
tree=$vm/systemd-tree
image=$vm/systemd.img
remove_tree "$tree"
cp -a "$guest_tree" "$tree"
test_tree "$tree"
install -D -m 644 tests/guest/autologin.conf "$tree/etc/systemd/system/getty@tty1.service.d/autologin.conf"
install -D -m 644 tests/guest/journal-to-serial.conf "$tree/etc/systemd/journald.conf.d/journal-to-serial.conf"
install -m 644 tests/guest/vm-test-watchdog.service tests/guest/vm-test-countdown.service "$tree/etc/systemd/system/"
chroot "$tree" systemctl enable --quiet vm-test-watchdog.service
ln -s /opt/vm-test/record-shutdown "$tree/usr/lib/systemd/system-shutdown/vm-test-record"
install -m 644 tests/guest/vm-test.network "$tree/etc/systemd/network/"
# Only the first virtual console gets a login: no login on the serial one.
ln -sf /dev/null "$tree/etc/systemd/system/serial-getty@ttyS0.service"
# A key made for this run, the only way in over SSH.
guest_ssh_key "$vm/ssh"
install -D -m 600 "$vm/ssh/id_ed25519.pub" "$tree/home/tester/.ssh/authorized_keys"
chroot "$tree" chown -R tester:tester /home/tester/.ssh
chmod 700 "$tree/home/tester/.ssh"
guest_kernel "$tree"
guest_image "$tree" "$image"
remove_tree "$tree"
echo "image: $(seconds_since "$started") s, $(du -sm --apparent-size "$image" | cut -f1) MB"

step "Guest image with sysvinit and elogind"
guest_profile sysvinit
guest_root
started=$(date +%s)
sysvinit_tree=$vm/sysvinit-tree
sysvinit_image=$vm/sysvinit.img
remove_tree "$sysvinit_tree"
cp -a "$guest_tree" "$sysvinit_tree"
test_tree "$sysvinit_tree"
cat tests/guest/profile >>"$sysvinit_tree/root/.profile"
install -m 755 tests/guest/countdown-outside-session "$sysvinit_tree/opt/vm-test/"
# Init's own lines, which choose the boot by its runlevel, in place of the
# stock gettys.
sed -i '/^[0-9]*:[0-9]*:respawn:\/sbin\/getty /d' "$sysvinit_tree/etc/inittab"
cat tests/guest/inittab >>"$sysvinit_tree/etc/inittab"
# The record of the shutdown, as init enters runlevel 0: before the stock
# line that runs the scripts that halt.
sed -i '/^l0:/i rs:0:wait:/opt/vm-test/record-shutdown' "$sysvinit_tree/etc/inittab"
grep -q '^rs:0:' "$sysvinit_tree/etc/inittab" || fail "the sysvinit guest's inittab has no line l0"
guest_kernel "$sysvinit_tree"
guest_image "$sysvinit_tree" "$sysvinit_image"
remove_tree "$sysvinit_tree"
echo "image: $(seconds_since "$started") s, $(du -sm --apparent-size "$sysvinit_image" | cut -f1) MB"

guest_profile systemd
echo "accelerator: ${guest_accel[*]}"

# The guest's clock. The tool's target is the first whole minute at least
# 10 seconds after it starts (tests/guest/start-countdown), so the guest's
# clock starts where the tool, if it starts as long after the kernel as in
# this boot's previous run (or the login boot's, or first_lead seconds),
# starts countdown_wait seconds before a whole minute: a wait of seconds,
# not a minute, unless this boot is more than 25 seconds slower.
countdown_wait=35
first_lead=50
day=86400
noon=$((12 * 3600))
# guest_clock NAME: the time, in UTC, the guest's clock starts at.
guest_clock() {
    local lead today
    lead=$(cat "$vm/$1.lead" 2>/dev/null || cat "$vm/login.lead" 2>/dev/null || echo "$first_lead")
    today=$(($(date +%s) / day * day))
    date -u -d "@$((today + noon - lead - countdown_wait))" +%FT%T
}

qemu_pid=
sysvinit_pid=
stop_qemu() {
    if [ -n "$qemu_pid" ]; then kill "$qemu_pid" 2>/dev/null || true; fi
    if [ -n "$sysvinit_pid" ]; then kill "$sysvinit_pid" 2>/dev/null || true; fi
}
trap stop_qemu EXIT

# The image boot_start boots, of the profile chosen last.
boot_image=$image

# boot_start NAME NIC KERNEL_ARGS...: starts booting the image, with qemu's
# -nic NIC, in the background; boot_wait waits for it. The console, the
# journal and the record are the first three serial ports.
boot_start() {
    local name=$1 nic=$2
    shift 2
    boot_name=$name
    boot_log=$vm/$name.console.log
    boot_record=$vm/$name.record
    rm -f "$boot_log" "$vm/$name.journal.log" "$boot_record"
    boot_started=$(date +%s)
    guest_qemu "$boot_image" "$*" -snapshot -nic "$nic" \
        -rtc base="$(guest_clock "$name")" \
        -serial file:"$boot_log" -serial file:"$vm/$name.journal.log" -serial file:"$boot_record"
    timeout -k 10 "$guest_boot_limit" "${guest_command[@]}" &
    qemu_pid=$!
}

# boot_wait: waits for qemu to end (at most guest_boot_limit seconds from its
# start), shows the console and the record and leaves the boot's wall time
# in boot_seconds. The boot goes on to be judged only when qemu ended by
# itself.
boot_wait() {
    local status=0 countdown_uptime
    wait "$qemu_pid" || status=$?
    qemu_pid=
    boot_seconds=$(seconds_since "$boot_started")
    countdown_uptime=$(recorded countdown-uptime | cut -d. -f1 | sed -n 1p)
    [ -z "$countdown_uptime" ] || echo "$countdown_uptime" >"$vm/$boot_name.lead"
    echo "qemu ended with status $status after $boot_seconds s;" \
        "countdown started ${countdown_uptime:-never} s after the kernel"
    # The console from the test's first line: the text after the last screen
    # clear of each line, without colours; the countdown's lines left out.
    echo "--- $boot_log:"
    # shellcheck disable=SC2016 # $ is sed's last line
    tr -d '\r' <"$boot_log" | LC_ALL=C sed -n '/^vm-test:/,${s/.*\x1b\[3J//; s/\x1b\[[0-9;?]*[A-Za-z]//g; p}' |
        LC_ALL=C grep -a '^[[:print:]]*$' | grep -a -v -E '^[^ ]+ [0-9]{2}:[0-9]{2}:[0-9]{2}$' || true
    echo "--- $boot_record:"
    [ ! -f "$boot_record" ] || tr -d '\r' <"$boot_record"
    echo "---"
    [ "$status" -eq 0 ] || fail "qemu did not end by itself within $guest_boot_limit s"
}

# recorded KEY: what the boot recorded under KEY, a line each time, without
# the colours a program may give its messages (elogind's loginctl does).
recorded() {
    [ ! -f "$boot_record" ] ||
        tr -d '\r' <"$boot_record" | sed -n "s/\x1b\[[0-9;]*m//g; s/^$1 //p"
}

# has_record KEY=VALUE: whether the boot recorded VALUE under KEY.
has_record() {
    recorded "${1%%=*}" | grep -xF -- "${1#*=}" >/dev/null
}

# judge OUTCOME KEY=VALUE...: the verdict on the boot that just ended, from
# what the guest recorded. In every boot the tool started, found on PATH
# where the package put it, and the guest recorded each KEY=VALUE given.
# "off": the tool powered the guest off: the init system shut it down and
# the watchdog did not fire. "refused": the power-off was refused and the
# tool went on: it ended with status 0, the watchdog ended the guest and
# the init system never shut it down.
judge() {
    local outcome=$1 expected
    shift
    [ -n "$(recorded countdown-uptime)" ] || fail "the countdown never started"
    has_record tool-path=/usr/bin/shutdown_timer ||
        fail "shutdown_timer on PATH is not the package's /usr/bin/shutdown_timer"
    for expected in "$@"; do
        has_record "$expected" ||
            fail "the guest did not record ${expected%%=*} \"${expected#*=}\"" \
                "(it recorded: $(recorded "${expected%%=*}" | tr '\n' '|'))"
    done
    case $outcome in
        off)
            [ -z "$(recorded watchdog)" ] || fail "the tool did not power the guest off: the watchdog did"
            [ -n "$(recorded shutdown)" ] || fail "the init system never shut the guest down"
            ;;
        refused)
            has_record tool-exit=0 ||
                fail "the tool did not end with status 0 (it recorded: $(recorded tool-exit))"
            has_record watchdog=fired || fail "the guest ended, but not by the watchdog"
            [ -z "$(recorded shutdown)" ] ||
                fail "the init system shut the guest down ($(recorded shutdown)): the power-off was not refused"
            ;;
    esac
    echo "judged by $boot_record: $outcome${*:+, }$*"
}

# The sysvinit guest's boots (4 to 6), one row each: its name, its runlevel
# (which chooses who starts the tool where: tests/guest/inittab), how it must
# end (judge's OUTCOME), what it must record besides (KEY=VALUE, apart by
# ";"), and what it shows. init ends the login and the watchdog within a
# second of runlevel 0, so what the tool does after asking for the
# power-off may not be recorded.
sysvinit_rows=(
    "sysvinit-user|2|off|shutdown=runlevel-0;session=login;tool-stderr=shutdown: you must be root to do that!|the tool in a console login powers the sysvinit guest off through elogind"
    "sysvinit-init|3|refused|session=none;tool-stderr=Failed to power off system via elogind: Interactive authentication required.|the tool started by init, outside any session, is refused by elogind"
    "sysvinit-root|4|off|shutdown=runlevel-0;user=root|root's run of the tool in a console login powers the sysvinit guest off"
)

# sysvinit_boots: boots the sysvinit guest once for each row, judging each.
sysvinit_boots() {
    local row name runlevel outcome records title number=3 expected
    qemu_pid=
    sysvinit_pid=
    trap stop_qemu EXIT
    trap 'exit 143' TERM
    guest_profile sysvinit
    boot_image=$sysvinit_image
    for row in "${sysvinit_rows[@]}"; do
        IFS='|' read -r name runlevel outcome records title <<<"$row"
        IFS=';' read -r -a expected <<<"$records"
        number=$((number + 1))
        step "Boot $number: $title"
        boot_start "$name" none "$runlevel"
        boot_wait
        judge "$outcome" "${expected[@]}"
        echo "boot $number ($name): $boot_seconds s"
    done
}

# They run beside the systemd boots, each guest on a processor of its own,
# their report shown when both are done.
sysvinit_log=$vm/sysvinit.log
sysvinit_boots >"$sysvinit_log" 2>&1 &
sysvinit_pid=$!

# What systemd's shutdown says when polkit refuses the power-off.
systemd_refusal="tool-stderr=Call to PowerOff failed: Interactive authentication required."

step "Boot 1: the tool in a console login powers the guest off"
boot_start login none
boot_wait
login_seconds=$boot_seconds
judge off shutdown=poweroff session=login

step "Boot 2: the tool in a system service, outside any session, is refused"
boot_start service none systemd.mask=getty@tty1.service systemd.wants=vm-test-countdown.service
boot_wait
service_seconds=$boot_seconds
judge refused session=none "$systemd_refusal"

step "Boot 3: the tool started over SSH is refused"
# A free port on this machine's loopback, forwarded to the guest's SSH
# server; restrict=on keeps the guest from reaching anything, this machine
# included, beyond that one forward.
port=$(guest_free_port)
echo "SSH: 127.0.0.1:$port to the guest's port 22"
ssh_log=$vm/ssh.session.log
rm -f "$ssh_log" "$vm/ssh.connect.log"
# guest_ssh LIMIT ARGS...: ssh as the test user with this run's key, ended
# after LIMIT seconds; no configuration file, and nothing kept of the
# guest's host key.
guest_ssh() {
    guest_ssh_to "$vm/ssh/id_ed25519" "$port" tester "$@"
}
# No console login: the SSH session is the test user's only one. networkd
# gives the guest its address (tests/guest/vm-test.network).
boot_start ssh "$(guest_ssh_nic "$port")" \
    systemd.mask=getty@tty1.service systemd.wants=systemd-networkd.service
until guest_ssh 20 true 2>>"$vm/ssh.connect.log"; do
    kill -0 "$qemu_pid" 2>/dev/null || { boot_wait; fail "the guest ended before SSH let the test user in"; }
    sleep 2
done
ssh_up=$(seconds_since "$boot_started")
echo "SSH let the test user in $ssh_up s after qemu started"
# The restriction holds: from the guest, this machine's side of the user
# network (where, unrestricted, the same forward would answer) is out of
# reach.
reach=$(guest_ssh 20 "if timeout 5 bash -c ': </dev/tcp/10.0.2.2/$port' 2>/dev/null;" \
    "then echo reached; else echo 'out of reach'; fi") || true
[ "$reach" = "out of reach" ] ||
    fail "from the guest, this machine (10.0.2.2:$port) is not out of reach: ${reach:-no answer}"
echo "from the guest, 10.0.2.2:$port (this machine, through qemu) is out of reach"
# A terminal, as an interactive login has; the tool's output goes to the
# serial console with the rest of the test's.
ssh_status=0
left=$((guest_boot_limit - $(seconds_since "$boot_started")))
guest_ssh $((left > 0 ? left : 1)) -tt \
    'unset COMSPEC; /opt/vm-test/start-countdown >/dev/ttyS0 2>&1' >"$ssh_log" 2>&1 ||
    ssh_status=$?
echo "ssh ended with status $ssh_status; what it showed: $(tr -d '\r' <"$ssh_log" | tr '\n' ' ')"
boot_wait
ssh_seconds=$boot_seconds
judge refused session=sshd "$systemd_refusal"

sysvinit_status=0
wait "$sysvinit_pid" || sysvinit_status=$?
sysvinit_pid=
cat "$sysvinit_log"
[ "$sysvinit_status" -eq 0 ] || fail "the sysvinit guest's boots (log: $sysvinit_log)"

step "test-vm passed"
echo "boot 1 (login): $login_seconds s; boot 2 (service): $service_seconds s;" \
    "boot 3 (SSH): $ssh_seconds s;" \
    "$(grep -a '^boot [4-6] (sysvinit-[a-z]*): [0-9]* s$' "$sysvinit_log" | tr '\n' ';' | sed 's/;/; /g')whole stage: $(seconds_since "$stage_start") s"
