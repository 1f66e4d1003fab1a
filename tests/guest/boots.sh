#!/usr/bin/env bash
# tests/guest/guest boots [--rerun COMMAND] TABLE [BOOT...]: boots guests
# once each, as the table TABLE lists them (tests/guest/power-off.boots says
# how one reads), or only the boots named, and judges each boot by what its
# guest recorded; fails at the first boot that is not as its row says, with
# a last line that names it and the command that runs it again alone:
# "COMMAND BOOT" (COMMAND: the caller's own, "guest boots TABLE" when not
# given).
#
# Each profile's image has the package the power-off guests install, of the
# guest's architecture (tests/guest/power-off-deb chooses it), and is kept
# under a stamp of its inputs: an unchanged run boots the images of the
# last one, a new package remakes them (tests/guest/guest.sh). A second run
# at once refuses: each profile's lock is held while its boots run.
#
# A boot is judged by what the guest records (tests/guest/record) on its
# third serial port, build/vm/<boot>.run/record: who ran the tool, in which
# session, what it said on its standard error and its exit status, whether
# the watchdog fired, and whether the init system shut the guest down; and
# by whether qemu ended by itself (build/vm/<boot>.run/qemu.exit). Its
# console (console.log) and its journal (systemd's, journal.log) are there
# for people to read. The guest's clock starts where the countdown's target
# comes seconds after the tool starts.
#
# The tool runs only inside the guests:
# docs/DEVELOPING.md#how-no-test-can-power-anything-off.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here"
exec </dev/null

guest_caller=boots
# shellcheck source=tests/guest/guest.sh
. tests/guest/guest.sh

usage="usage: tests/guest/guest boots [--rerun COMMAND] TABLE [BOOT...]"
rerun=''
if [ "${1:-}" = --rerun ]; then
    rerun=${2:?$usage}
    shift 2
fi
table=${1:?$usage}
shift
[ -f "$table" ] || guest_fail "no table of boots $table"
rerun=${rerun:-tests/guest/guest boots $(printf %q "$table")}

fail() {
    guest_fail "$@"
}

step() {
    printf '\n==== %s\n' "$*"
}

stage_start=$(date +%s)

# The table, a row per boot: boot_name[i], boot_profile[i] and so on;
# boot_records[i] holds its record lines, one a line. Its lines are read by
# scripts/block_table.py, the stage table's reader too.
boot_name=() boot_profile=() boot_kernel=() boot_start=() boot_verdict=() boot_records=() boot_proves=()
read_table() {
    local rows number key value row=-1 opened=no
    rows=$(python3 scripts/block_table.py "$table" boot profile kernel start verdict record proves) ||
        fail "cannot read the table $table"
    while IFS=$'\t' read -r number key value; do
        if [ -z "$number" ]; then
            opened=no
            continue
        fi
        if [ "$key" = boot ]; then
            row=$((row + 1)) opened=yes
            boot_name[row]=$value boot_profile[row]='' boot_kernel[row]='' boot_start[row]=console
            boot_verdict[row]='' boot_records[row]='' boot_proves[row]=$value
            continue
        fi
        [ "$opened" = yes ] || fail "$table:$number: a boot's block starts with its boot line, not $key"
        case $key in
            profile) boot_profile[row]=$value ;;
            kernel) boot_kernel[row]=$value ;;
            start) boot_start[row]=$value ;;
            verdict) boot_verdict[row]=$value ;;
            record) boot_records[row]+="$value"$'\n' ;;
            proves) boot_proves[row]=$value ;;
        esac
    done <<<"$rows"
    [ "$row" -ge 0 ] || fail "$table lists no boot"
    for row in "${!boot_name[@]}"; do
        [ -n "${boot_profile[row]}" ] || fail "$table: boot ${boot_name[row]} has no profile"
        case ${boot_start[row]}/${boot_verdict[row]} in
            console/off | console/refused | ssh/off | ssh/refused) ;;
            *) fail "$table: boot ${boot_name[row]}: start console|ssh, verdict off|refused" ;;
        esac
    done
}

# select_boots [NAME...]: only the named boots stay in the table (all when
# none is named); profiles: each of their profiles once, in the order of
# its first boot.
profiles=()
select_boots() {
    local row name
    for name in "$@"; do
        [[ " ${boot_name[*]} " == *" $name "* ]] ||
            fail "no boot \"$name\" in $table; its boots: ${boot_name[*]}"
    done
    for row in "${!boot_name[@]}"; do
        if [ $# -gt 0 ] && [[ " $* " != *" ${boot_name[row]} "* ]]; then
            unset "boot_name[row]"
            continue
        fi
        [[ " ${profiles[*]} " == *" ${boot_profile[row]} "* ]] || profiles+=("${boot_profile[row]}")
    done
}

# The guest's clock. The tool's target is the first whole minute at least
# 10 seconds after it starts (tests/guest/start-countdown), so the guest's
# clock starts where the tool, if it starts as long after the kernel as in
# this boot's previous run on this machine, from any clone (the machine
# cache keeps it, vm/BOOT.lead; or the login boot's, or first_lead
# seconds), starts countdown_wait seconds before a whole minute: a wait of
# seconds, not a minute, unless this boot is much slower than the last.
countdown_wait=35
first_lead=50
day=86400
noon=$((12 * 3600))
# guest_clock NAME: the time, in UTC, the guest's clock starts at.
guest_clock() {
    local lead today
    lead=$(cat "$guest_cache/$1.lead" 2>/dev/null || cat "$guest_cache/login.lead" 2>/dev/null || echo "$first_lead")
    today=$(($(date +%s) / day * day))
    date -u -d "@$((today + noon - lead - countdown_wait))" +%FT%T
}

# recorded RUN KEY: what the boot recorded under KEY, a line each time,
# without the colours a program may give its messages (elogind's loginctl
# does).
recorded() {
    [ ! -f "$1/record" ] ||
        tr -d '\r' <"$1/record" | sed -n "s/\x1b\[[0-9;]*m//g; s/^$2 //p"
}

# has_record RUN KEY VALUE: whether the boot recorded VALUE under KEY.
has_record() {
    recorded "$1" "$2" | grep -xF -- "$3" >/dev/null
}

# show RUN NAME: how qemu ended, and what the boot showed and recorded; the
# tool's start, seconds after the kernel's, is the next run's lead.
show() {
    local run=$1 name=$2 countdown_uptime how
    countdown_uptime=$(recorded "$run" countdown-uptime | cut -d. -f1 | sed -n 1p)
    [ -z "$countdown_uptime" ] || echo "$countdown_uptime" >"$guest_cache/$name.lead"
    how="by itself"
    [ "$guest_ended" = itself ] || how="from here, at the limit,"
    echo "qemu ended $how after $guest_seconds s;" \
        "countdown started ${countdown_uptime:-never} s after the kernel"
    # The console from the test's first line: the text after the last screen
    # clear of each line, without colours; the countdown's lines left out.
    echo "--- $run/console.log:"
    # shellcheck disable=SC2016 # $ is sed's last line
    tr -d '\r' <"$run/console.log" | LC_ALL=C sed -n '/^vm-test:/,${s/.*\x1b\[3J//; s/\x1b\[[0-9;?]*[A-Za-z]//g; p}' |
        LC_ALL=C grep -a '^[[:print:]]*$' | grep -a -v -E '^[^ ]+ [0-9]{2}:[0-9]{2}:[0-9]{2}$' || true
    echo "--- $run/record:"
    [ ! -f "$run/record" ] || tr -d '\r' <"$run/record"
    echo "---"
}

# judge ROW RUN: the verdict on the boot that just ended, from what the
# guest recorded (the row's verdict and records).
judge() {
    local row=$1 run=$2 key value
    [ "$guest_ended" = itself ] || fail "qemu did not end by itself within $profile_limit s"
    [ -n "$(recorded "$run" countdown-uptime)" ] || fail "the countdown never started"
    has_record "$run" tool-path /usr/bin/shutdown_timer ||
        fail "shutdown_timer on PATH is not the package's /usr/bin/shutdown_timer"
    while read -r key value; do
        [ -n "$key" ] || continue
        has_record "$run" "$key" "$value" ||
            fail "the guest did not record $key \"$value\"" \
                "(it recorded: $(recorded "$run" "$key" | tr '\n' '|'))"
    done <<<"${boot_records[row]}"
    case ${boot_verdict[row]} in
        off)
            [ -z "$(recorded "$run" watchdog)" ] || fail "the tool did not power the guest off: the watchdog did"
            [ -n "$(recorded "$run" shutdown)" ] || fail "the init system never shut the guest down"
            ;;
        refused)
            has_record "$run" tool-exit 0 ||
                fail "the tool did not end with status 0 (it recorded: $(recorded "$run" tool-exit))"
            has_record "$run" watchdog fired || fail "the guest ended, but not by the watchdog"
            [ -z "$(recorded "$run" shutdown)" ] ||
                fail "the init system shut the guest down ($(recorded "$run" shutdown)): the power-off was not refused"
            ;;
    esac
    echo "judged by $run/record: ${boot_verdict[row]}; $(sed '/^$/d' <<<"${boot_records[row]}" | paste -sd ';')"
}

# countdown_over_ssh RUN: this machine logs in as the test user once SSH
# lets it in, checks that the guest reaches nothing of this machine, and
# starts the countdown in a terminal, as an interactive login has; the
# tool's output goes to the serial console with the rest of the test's.
countdown_over_ssh() {
    local run=$1 port reach status=0 left started
    port=$(cat "$run/port")
    started=$(cat "$run/started")
    echo "SSH: 127.0.0.1:$port to the guest's port 22"
    guest_wait_ssh "$run"
    echo "SSH let the test user in $(seconds_since "$started") s after qemu started"
    # The restriction holds: from the guest, this machine's side of the user
    # network (where, unrestricted, the same forward would answer) is out of
    # reach. Its own login may wait as long as the first did, on a loaded
    # machine, before the check's few seconds.
    reach=$(guest_in "$run" 60 "if timeout 5 bash -c ': </dev/tcp/10.0.2.2/$port' 2>/dev/null;" \
        "then echo reached; else echo 'out of reach'; fi") || true
    [ "$reach" = "out of reach" ] ||
        fail "from the guest, this machine (10.0.2.2:$port) is not out of reach: ${reach:-no answer}"
    echo "from the guest, 10.0.2.2:$port (this machine, through qemu) is out of reach"
    left=$((profile_limit - $(seconds_since "$started")))
    guest_in "$run" $((left > 0 ? left : 1)) -tt \
        'unset COMSPEC; /opt/vm-test/start-countdown >/dev/ttyS0 2>&1' >"$run/ssh.session.log" 2>&1 ||
        status=$?
    echo "ssh ended with status $status; what it showed: $(tr -d '\r' <"$run/ssh.session.log" | tr '\n' ' ')"
}

# run_boot ROW: boots the row's guest once and judges it, in a shell of its
# own: whatever fails in it, the last line names the boot and the command
# that runs it again alone, a line a boot beside also leaves in
# boots.failed for the end of the run.
run_boot() {
    local row=$1 status line
    set +e
    (
        set -e
        boot_once "$row"
    )
    status=$?
    set -e
    [ "$status" -ne 0 ] || return 0
    line="boot $((row + 1)) (${boot_name[row]}) FAILED; run it again alone: $rerun $(printf %q "${boot_name[row]}")"
    echo "$line" >>"$failed"
    echo "$guest_caller: $line" >&2
    exit "$status"
}

# boot_once ROW: boots the row's guest and judges it. The console, the
# journal and the record are the first three serial ports.
boot_once() {
    local row=$1 name=${boot_name[$1]} run network=none
    run=$guest_dir/$name.run
    guest_profile "${boot_profile[row]}"
    step "Boot $((row + 1)): ${boot_proves[row]}"
    [ "${boot_start[row]}" != ssh ] || network=ssh
    guest_boot "$run" "$network" "${boot_kernel[row]}" -rtc base="$(guest_clock "$name")" \
        -serial file:"$run/journal.log" -serial file:"$run/record"
    [ "${boot_start[row]}" != ssh ] || countdown_over_ssh "$run"
    guest_wait_end "$run"
    show "$run" "$name"
    judge "$row" "$run"
    echo "boot $((row + 1)) ($name): $guest_seconds s" | tee -a "$times"
}

# profile_boots PROFILE: the profile's boots, one after another.
profile_boots() {
    local row
    for row in "${!boot_name[@]}"; do
        if [ "${boot_profile[row]}" = "$1" ]; then
            run_boot "$row"
        fi
    done
}

read_table
select_boots "$@"
# The package of each architecture the guests have, chosen once.
declare -A debs
for profile in "${profiles[@]}"; do
    guest_profile "$profile"
    guest_lock refuse
    if [ -z "${debs[$guest_arch]:-}" ]; then
        step "The Debian package the $guest_arch guests install"
        debs[$guest_arch]=$(tests/guest/power-off-deb "$guest_arch")
    fi
done
# Each boot's seconds, and the boots that failed, for the summary at the
# end.
times=$guest_dir/boots.times
failed=$guest_dir/boots.failed
: >"$times"
: >"$failed"
for profile in "${profiles[@]}"; do
    step "Image of the $profile guest"
    guest_profile "$profile"
    guest_deb=${debs[$guest_arch]}
    guest_image_made
    echo "machine: ${guest_machine[*]} ${guest_accel[*]}"
done

# The first profile's boots show as they run; the others' run beside them,
# their reports shown when all are done. Three guests of one processor on
# two cores reach the tool later, which the countdown's wait absorbs: the
# stage takes as long as with two (a4fc724's message has the figures).
for profile in "${profiles[@]:1}"; do
    guest_beside "$guest_dir/$profile.boots.log" profile_boots "$profile"
done
profile_boots "${profiles[0]}"
beside=0
guest_beside_wait || beside=$?
for profile in "${profiles[@]:1}"; do
    cat "$guest_dir/$profile.boots.log"
done
if [ "$beside" -ne 0 ]; then
    echo "$guest_caller: FAILED: the boots beside (logs: $guest_dir/<profile>.boots.log)" >&2
    sed "s/^/$guest_caller: /" "$failed" >&2
    exit 1
fi

step "boots passed: $table"
echo "$(sort -n -k2 "$times" | tr '\n' ';' | sed 's/;/; /g')whole run: $(seconds_since "$stage_start") s"
