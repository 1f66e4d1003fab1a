# shellcheck shell=bash
# Every guest under qemu, made and booted one way whatever its profile
# (tests/guest/profiles.sh says what each is): its root file system, the
# image made of it and kept under a stamp of its inputs, its lock, its
# machine, and a boot: started, waited for (until SSH lets its user in, or
# until it ends by itself), and stopped. Sourced by tests/guest/guest, the
# one tool that boots guests, and by the boots it runs; never run by
# itself.
#
# What is made is kept in the machine's cache (scripts/machine-cache), in
# its folder vm/ (guest_cache), for every clone on this machine; what a boot
# leaves stays in the clone, in build/vm/ (guest_dir). One base root
# (debootstrap --variant=minbase of bookworm from the mirror of this
# machine's apt sources, with its kernel) is made once and kept in
# vm/rootfs (the arm64 guests' in vm/rootfs-arm64: guest_architecture); a
# profile's variant is a copy of it with more installed in a chroot, kept
# beside it and made again only when its stamp or the base changes. An
# image, vm/PROFILE.img with its kernel, is made of the root and the
# profile's own files and kept while its stamp (vm/PROFILE.img.done) is
# unchanged. Each is made holding the lock vm/lock, beside its place, and
# renamed into it; the log says whether it was made or reused, with its
# stamp. Making them needs root, and the network the first time; booting
# them does not. Nothing here starts the tool: the guests that do
# say so, and docs/DEVELOPING.md#how-no-test-can-power-anything-off says why
# that is safe.
#
# Every qemu booted here is ended by the process that booted it when that
# exits, however it exits (guest_own_processes), unless handed over
# (guest_hand_over) to outlive it, as the emulated machine is.
#
# The caller sets guest_caller (the name its messages start with) before
# sourcing, then chooses a profile (guest_profile).

guest_source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
guest_dir=$guest_source/build/vm
guest_cache=$("$guest_source/scripts/machine-cache")/vm
guest_suite=bookworm
# Seconds a guest is given to boot (and, for the power-off guests, to power
# off) before qemu is ended from here, unless its profile says otherwise
# (tests/real-time.conf says why).
guest_boot_limit=$(python3 "$guest_source/tests/e2e/harness/limits.py" SHUTDOWN_TIMER_GUEST_BOOT_LIMIT)

guest_fail() {
    echo "${guest_caller:-guest}: FAILED: $*" >&2
    exit 1
}

seconds_since() {
    echo $(($(date +%s) - $1))
}

# The URI of the first "deb" source of this machine's apt that carries the
# suite $1. apt reads its own sources, in both formats; it needs no lists
# for it (apt-get update may never have run). Debian's own mirror when none
# does.
apt_mirror_for() {
    local uri
    # shellcheck disable=SC2016 # $(SITE) is apt's field, not the shell's
    uri=$(apt-get indextargets --no-release-info --format '$(SITE)' \
        "Release: $1" 'Target-Of: deb' 'Identifier: Packages' | head -n 1) || true
    echo "${uri:-http://deb.debian.org/debian}"
}

# Deletes a folder debootstrap or chroot worked in. An interrupted
# debootstrap or chroot can leave file systems (the host's /dev nodes bound
# inside a container, /proc) mounted there: unmount them first, and never
# cross into one.
remove_tree() {
    local dir=$1 mount inside
    [ -e "$dir" ] || return 0
    inside=$(realpath "$dir")/
    findmnt -rn -o TARGET | { grep -F "$inside" || true; } | sort -r |
        while read -r mount; do umount -l "$mount"; done
    if findmnt -rn -o TARGET | grep -qF "$inside"; then
        guest_fail "file systems still mounted under $dir"
    fi
    rm -rf --one-file-system "$dir"
}

# guest_architecture ARCH: what differs between guests of the Debian
# architecture ARCH (amd64, the PC's; arm64): the base root's kernel, where
# that root is kept, what lets this machine run the root's programs while
# the root and its images are made in a chroot (guest_runs_code: nothing
# for its own architecture), and the machine qemu emulates (guest_machine,
# its program and model). guest_profile chooses it; a guest's files, and
# what it records where, are the same on both (guest_qemu says how).
guest_architecture() {
    guest_arch=$1
    guest_base_packages=systemd,systemd-sysv,udev,dbus,libpam-systemd,polkitd,openssh-server,linux-image-$1
    # The cache's key of the base root: a change to any of it makes the
    # root file system, and so every variant, again.
    guest_base_stamp="$guest_suite $guest_base_packages; initrd: virtio_pci virtio_blk ext4"
    case $1 in
        amd64)
            guest_rootfs=$guest_cache/rootfs
            guest_runs_code=true
            guest_machine=(qemu-system-x86_64)
            ;;
        arm64)
            guest_rootfs=$guest_cache/rootfs-arm64
            guest_runs_code=$guest_source/tests/arm64/runs-arm64-code
            # The machine's own serial port is left out: guest_qemu says why.
            # shellcheck disable=SC2034 # guest_qemu's
            guest_machine=(qemu-system-aarch64 -machine virt -serial none)
            ;;
        *) guest_fail "no guest architecture $1 (amd64, arm64)" ;;
    esac
}

# guest_roots_locked COMMAND...: runs COMMAND holding the lock of the guests'
# pieces in the machine cache, so that two guests made at once (scripts/test boots the emulated
# machine beside the guest stage, and another clone may run) wait for each
# other rather than both make the same root. The lock is held once, however
# deep the calls.
guest_roots_locked() {
    if [ -n "${guest_roots_lock_held:-}" ]; then
        "$@"
        return
    fi
    mkdir -p "$guest_cache"
    exec 8>>"$guest_cache/lock"
    flock 8
    # A failure ends the caller (set -e), and the lock with it.
    guest_roots_lock_held=1
    "$@"
    guest_roots_lock_held=
    flock -u 8
    exec 8>&-
}

# guest_base_root: makes the base root file system, unless kept from an
# earlier run.
guest_base_root() {
    guest_roots_locked guest_make_base_root
}
guest_make_base_root() {
    # debootstrap.log beside rootfs, debootstrap-arm64.log beside rootfs-arm64.
    local mirror started log=$guest_cache/debootstrap${guest_rootfs#"$guest_cache/rootfs"}.log
    if [ "$(cat "$guest_rootfs.done" 2>/dev/null)" = "$guest_base_stamp" ] && [ -d "$guest_rootfs" ]; then
        guest_cached reused "$guest_rootfs" "$guest_base_stamp"
        return
    fi
    mirror=$(apt_mirror_for "$guest_suite")
    echo "mirror: $mirror"
    rm -f "$guest_rootfs.done"
    remove_tree "$guest_rootfs"
    remove_tree "$guest_rootfs.new"
    mkdir -p "$guest_cache"
    started=$(date +%s)
    # INITRD=No: the kernel's package makes no initrd, and the trigger after
    # it finds none to update. Both would build one with every module in it,
    # the slowest step of the making (its commit has the figures), only for
    # the small one below to replace it.
    INITRD=No debootstrap --arch="$guest_arch" --variant=minbase --include="$guest_base_packages" \
        "$guest_suite" "$guest_rootfs.new" "$mirror" >"$log" 2>&1 ||
        {
            tail -n 30 "$log"
            guest_fail "debootstrap (log: $log)"
        }
    rm -f "$guest_rootfs.new"/var/cache/apt/archives/*.deb
    # An initrd with only what finds the root file system: far smaller, and
    # quicker at every boot.
    sed -i 's/^MODULES=.*/MODULES=list/' "$guest_rootfs.new/etc/initramfs-tools/initramfs.conf"
    printf '%s\n' virtio_pci virtio_blk ext4 >>"$guest_rootfs.new/etc/initramfs-tools/modules"
    chroot "$guest_rootfs.new" update-initramfs -c -k all >>"$log" 2>&1 ||
        guest_fail "update-initramfs (log: $log)"
    mv "$guest_rootfs.new" "$guest_rootfs"
    echo "$guest_base_stamp" >"$guest_rootfs.done"
    guest_cached made "$guest_rootfs" "$guest_base_stamp" \
        "debootstrap: $(seconds_since "$started") s, $(du -sm "$guest_rootfs" | cut -f1) MB"
}

# guest_variant: leaves in guest_tree the root file system of the profile's
# variant: a copy of the base root in which the profile's setup function
# (given the copy's folder) installs and sets up what the variant needs.
# Kept in the cache's vm/PROFILE.rootfs while its stamp (guest_root_stamp) is
# unchanged, unless the caller drops it (guest_drop_variant).
guest_variant() {
    guest_roots_locked guest_make_variant
}
guest_make_variant() {
    local name=$guest_profile_name stamp started
    stamp=$(guest_root_stamp)
    guest_base_root
    guest_tree=$(guest_variant_tree)
    if [ "$(cat "$guest_tree.done" 2>/dev/null)" = "$stamp" ] && [ -d "$guest_tree" ]; then
        guest_cached reused "$guest_tree" "$stamp"
        return
    fi
    started=$(date +%s)
    rm -f "$guest_tree.done"
    remove_tree "$guest_tree"
    remove_tree "$guest_tree.new"
    cp -a "$guest_rootfs" "$guest_tree.new"
    "$profile_setup" "$guest_tree.new"
    mv "$guest_tree.new" "$guest_tree"
    echo "$stamp" >"$guest_tree.done"
    guest_cached made "$guest_tree" "$stamp" \
        "variant $name: $(seconds_since "$started") s, $(du -sm "$guest_tree" | cut -f1) MB"
}

# guest_drop_variant: deletes the profile's variant root, for a caller that
# keeps an image of it under the same stamp and so never needs the root
# again: gigabytes a run need not hold.
guest_drop_variant() {
    local tree
    tree=$(guest_variant_tree)
    rm -f "$tree.done"
    remove_tree "$tree"
}

# Where the profile's variant root is kept.
guest_variant_tree() {
    echo "$guest_cache/$guest_profile_name.rootfs"
}

# guest_root: leaves in guest_tree the root file system of the profile,
# made unless kept from an earlier run.
guest_root() {
    if [ -z "$profile_setup" ]; then
        guest_base_root
        guest_tree=$guest_rootfs
    else
        guest_variant
    fi
}

# guest_root_stamp: the key of the profile's root: an image made of the
# root is made again when it changes.
guest_root_stamp() {
    if [ -z "$profile_stamp" ]; then
        echo "$guest_base_stamp"
    else
        echo "$guest_base_stamp; $("$profile_stamp")"
    fi
}

# guest_lock wait|refuse: takes the profile's lock (build/vm/PROFILE.lock)
# for as long as the caller runs, on the descriptor left in guest_lock_fd: a
# second caller waits for it, or refuses at once. A process the caller
# starts that outlives it must not inherit the descriptor
# ({guest_lock_fd}>&-).
guest_lock() {
    mkdir -p "$guest_dir"
    exec {guest_lock_fd}>>"$guest_dir/$guest_profile_name.lock"
    if [ "$1" = refuse ]; then
        flock -n "$guest_lock_fd" ||
            guest_fail "another run uses the $guest_profile_name guest (it holds $guest_dir/$guest_profile_name.lock)"
    else
        flock "$guest_lock_fd"
    fi
}

# guest_apt_install ROOT PACKAGES...: installs Debian packages (name:i386
# adds that architecture) in the root file system ROOT, from the base root's
# mirror, through a chroot with this machine's name resolution, /proc and
# /dev; removes the downloads and the lists after.
guest_apt_install() {
    local root=$1 log
    shift
    log=$guest_cache/apt-install.log
    if printf '%s\n' "$@" | grep -q ':i386$'; then
        chroot "$root" dpkg --add-architecture i386
    fi
    cp -L /etc/resolv.conf "$root/etc/resolv.conf"
    local status=0
    # In a subshell whose exit unmounts: a run that ends this stage while
    # apt works (SIGTERM to the whole session) leaves nothing mounted.
    (
        trap 'umount "$root/dev" 2>/dev/null; umount "$root/proc" 2>/dev/null' EXIT
        trap 'exit 143' TERM INT
        mount -t proc proc "$root/proc" && mount --bind /dev "$root/dev" &&
            chroot "$root" apt-get -q update &&
            DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get -q install -y \
                --no-install-recommends "$@"
    ) >"$log" 2>&1 || status=$?
    rm -f "$root/etc/resolv.conf"
    chroot "$root" apt-get clean
    rm -rf "$root"/var/lib/apt/lists/*
    if [ "$status" -ne 0 ]; then
        # dpkg goes on unpacking after a package fails, so the reason is
        # rarely in the last lines: show apt's and dpkg's own errors too,
        # and the room left (a full disk is the usual reason).
        tail -n 20 "$log" >&2
        grep -E '^(E:|dpkg: error|dpkg-deb: error)|No space left' "$log" | tail -n 10 >&2 || true
        df -h "$root" >&2 || true
        guest_fail "apt-get install $* in $root (no network, or no room? log: $log)"
    fi
}

# guest_kernel ROOT: copies ROOT's kernel and initrd to the cache's
# vm/PROFILE.vmlinuz and vm/PROFILE.initrd.img, which guest_qemu boots:
# each beside its place first, so a qemu starting at that moment reads a
# whole one.
guest_kernel() {
    local root=$1 name=$guest_profile_name kernels initrds
    kernels=("$root"/boot/vmlinuz-*)
    initrds=("$root"/boot/initrd.img-*)
    cp "${kernels[-1]}" "$guest_cache/$name.vmlinuz.new"
    cp "${initrds[-1]}" "$guest_cache/$name.initrd.img.new"
    mv "$guest_cache/$name.vmlinuz.new" "$guest_cache/$name.vmlinuz"
    mv "$guest_cache/$name.initrd.img.new" "$guest_cache/$name.initrd.img"
}

# guest_image ROOT IMAGE [SPARE_MB]: an ext4 image, labelled vm-root, of the
# folder ROOT, with a quarter of its size and SPARE_MB (default 128) free;
# made beside IMAGE and renamed into it, so a guest booted from the old one
# keeps reading it.
guest_image() {
    local root=$1 image=$2 spare=${3:-128}
    rm -f "$image.new"
    mkfs.ext4 -q -F -L vm-root -d "$root" "$image.new" "$(($(du -sm "$root" | cut -f1) * 5 / 4 + spare))M"
    mv "$image.new" "$image"
}

# guest_cached made|reused PIECE STAMP [WHAT]: says in the log that a piece
# of the machine cache was made (WHAT: how long it took, its size) or
# reused, with a short form of its stamp, the key it is kept under.
guest_cached() {
    echo "cache: $1 ${2#"$guest_cache/../"} (stamp $(sha256sum <<<"$3" | cut -c1-12))${4:+: $4}"
}

# guest_accelerator BITS: KVM when this machine offers it, otherwise qemu's
# own emulation (several threads where the guest has several processors),
# in the array guest_accel. With BITS 32, a processor that runs 32-bit user
# code in the guest: under emulation, qemu's plain 64-bit model, without
# SMAP, with which the guest kernel's return to 32-bit code faults; Wine
# also makes its prefix faster there than on the model with every feature
# qemu emulates (the commit that chose it has the figures). An arm64 guest
# is always emulated, as KVM here runs only the PC's own code, on the model
# that reached the login fastest: qemu's model with every feature, its
# pointers signed by qemu's own cheap algorithm rather than the
# architecture's, with which the same boot takes three times as long (its
# commit has the figures).
guest_accelerator() {
    if [ "$guest_arch" = arm64 ]; then
        # shellcheck disable=SC2054 # the comma is qemu's
        guest_accel=(-accel tcg -cpu max,pauth-impdef=on)
    elif [ -w /dev/kvm ] && grep -qw -e vmx -e svm /proc/cpuinfo; then
        guest_accel=(-accel kvm -cpu host)
    elif [ "$1" = 32 ]; then
        # shellcheck disable=SC2054 # the commas are qemu's
        guest_accel=(-accel tcg,thread=multi -cpu qemu64)
    else
        guest_accel=(-accel tcg)
    fi
}

# guest_image_made: makes the profile's image (the cache's vm/PROFILE.img) and
# kernel, unless kept from an earlier run under the same stamp: the root's,
# and the profile's own inputs (profile_image_stamp). A copy of the root gets
# the profile's image files (profile_image_setup) and becomes the image; the
# copy goes, and so does the root where the profile keeps none.
guest_image_made() {
    guest_roots_locked guest_make_image
}
guest_make_image() {
    local name=$guest_profile_name image stamp started tree
    image=$(guest_image_file)
    stamp="$(guest_root_stamp); image: ${profile_image_stamp:+$("$profile_image_stamp")}"
    if [ "$(cat "$image.done" 2>/dev/null)" = "$stamp" ] && [ -f "$image" ]; then
        guest_cached reused "$image" "$stamp"
        return
    fi
    [ "$(id -u)" -eq 0 ] ||
        guest_fail "making the $name guest's image needs root (debootstrap, chroot, root-owned files)"
    started=$(date +%s)
    rm -f "$image.done"
    "$guest_runs_code" || guest_fail "this machine cannot run the $guest_arch programs of the $name guest's root"
    guest_root
    tree=$guest_tree
    if [ -n "$profile_image_setup" ]; then
        tree=$guest_cache/$name.tree
        remove_tree "$tree"
        cp -a "$guest_tree" "$tree"
        "$profile_image_setup" "$tree"
    fi
    guest_kernel "$tree"
    guest_image "$tree" "$image" "$profile_spare_mb"
    [ "$tree" = "$guest_tree" ] || remove_tree "$tree"
    # The image is kept under the root's own stamp: a profile that makes no
    # other image of it has no need of the root again.
    [ "$profile_keep_root" = yes ] || [ -z "$profile_setup" ] || guest_drop_variant
    echo "$stamp" >"$image.done"
    guest_cached made "$image" "$stamp" \
        "$(seconds_since "$started") s, $(du -sm --apparent-size "$image" | cut -f1) MB"
}

guest_image_file() {
    echo "$guest_cache/$guest_profile_name.img"
}

# guest_qemu IMAGE APPEND QEMU_ARGS...: the command line that boots IMAGE
# (as a snapshot: nothing of a boot stays in it) with the profile's kernel,
# memory and processors, and the kernel arguments APPEND (after the
# root's), in the array guest_command: no display, no monitor, no reboot,
# and qemu's own arguments QEMU_ARGS last.
#
# The guests write to a PC's serial ports, ttyS0 on (the console), ttyS1,
# ttyS2, each given as "-serial file:PATH". The arm64 machine has one
# serial port of its own, of another kind (ttyAMA0): there each becomes a
# 16550 on PCI, the PC's kind, which the kernel names ttyS0, ttyS1, ... in
# the order given, so that the guest's files and the kernel's arguments
# are the same on both.
guest_qemu() {
    local name=$guest_profile_name image=$1 append=$2 args=() port=0 path
    shift 2
    if [ "$guest_arch" = arm64 ]; then
        while [ $# -gt 0 ]; do
            if [ "$1" = -serial ] && [[ $2 == file:* ]]; then
                # A comma in a path is doubled, as qemu's options read it.
                path=${2#file:}
                args+=(-chardev "file,id=ttyS$port,path=${path//,/,,}"
                    -device "pci-serial,chardev=ttyS$port")
                port=$((port + 1))
                shift 2
            else
                args+=("$1")
                shift
            fi
        done
        set -- "${args[@]}"
    fi
    # shellcheck disable=SC2034,SC2054 # the caller's array; the commas are qemu's
    guest_command=("${guest_machine[@]}" "${guest_accel[@]}" -no-reboot
        -m "$profile_memory" -smp "$profile_cpus"
        -display none -monitor none -parallel none
        -kernel "$guest_cache/$name.vmlinuz" -initrd "$guest_cache/$name.initrd.img"
        -append "root=/dev/vda rw console=ttyS0 quiet $append"
        -drive file="$image",format=raw,if=virtio,snapshot=on "$@")
}

# guest_boot RUN NETWORK APPEND QEMU_ARGS...: boots the profile's image
# (made first: guest_image_made), with the folder RUN (emptied first) for
# what this boot leaves: its console (the first serial port,
# RUN/console.log), qemu's control socket and process id, and, with NETWORK
# ssh, the port on this machine's loopback that reaches the guest's SSH
# server (RUN/port) and the key that lets the profile's user in (RUN/ssh/),
# given to the guest on the kernel's command line. NETWORK none: no network
# at all. APPEND and QEMU_ARGS as guest_qemu's. qemu runs as a process of
# its own (-daemonize), ended by this process when it exits unless handed
# over.
guest_boot() {
    local run=$1 network=$2 append=$3 key
    shift 3
    rm -rf "$run"
    mkdir -p "$run"
    date +%s >"$run/started"
    if [ "$network" = ssh ]; then
        guest_ssh_key "$run/ssh"
        key=$(cut -d' ' -f2 "$run/ssh/id_ed25519.pub")
        guest_free_port >"$run/port"
        append+=" guest.key=$key"
        set -- -nic "$(guest_ssh_nic "$(cat "$run/port")")" "$@"
    else
        set -- -nic none "$@"
    fi
    guest_qemu "$(guest_image_file)" "$append" -serial file:"$run/console.log" "$@" \
        -qmp unix:"$run/qmp.sock",server=on,wait=off -daemonize -pidfile "$run/qemu.pid"
    guest_own_processes
    guest_started+=("$run")
    # qemu must not hold this process's locks (guest_lock, the roots' lock):
    # it may outlive it.
    "${guest_command[@]}" {guest_lock_fd}>&- 8>&- ||
        guest_fail "qemu did not start (its command: ${guest_command[*]})"
    cp "$run/qemu.pid" "$run/qemu.pid.kept"
}

# guest_qemu_pid RUN: the process id of the boot's qemu while it runs; never
# a process that took its number since.
guest_qemu_pid() {
    local pid
    pid=$(cat "$1/qemu.pid.kept" 2>/dev/null) || return 1
    grep -qaF "$1/console.log" "/proc/$pid/cmdline" 2>/dev/null || return 1
    echo "$pid"
}

# guest_in RUN LIMIT ARGS...: ssh into the boot as the profile's user, ended
# after LIMIT seconds.
guest_in() {
    local run=$1
    shift
    guest_ssh_to "$run/ssh/id_ed25519" "$(cat "$run/port")" "$profile_ssh_user" "$@"
}

# guest_wait_ssh RUN: waits until SSH lets the profile's user in, within the
# profile's limit from the boot's start; fails, the guest ended, when the
# guest ends first or the limit passes.
guest_wait_ssh() {
    local run=$1 started
    started=$(cat "$run/started")
    until guest_in "$run" 20 true 2>>"$run/ssh.log"; do
        guest_qemu_pid "$run" >/dev/null ||
            guest_fail "the $guest_profile_name guest ended before SSH let $profile_ssh_user in (console: $run/console.log)"
        if [ "$(seconds_since "$started")" -gt "$profile_limit" ]; then
            guest_end "$run"
            guest_fail "SSH let nobody into the $guest_profile_name guest within $profile_limit s (console: $run/console.log)"
        fi
        sleep 1
    done
}

# guest_wait_end RUN: waits until the boot's qemu ends, within the
# profile's limit from its start, after which it is ended from here. How it
# ended goes to RUN/qemu.exit with the seconds since its start: "itself"
# (the guest powered off) or "limit"; guest_ended and guest_seconds tell
# the same.
guest_wait_end() {
    local run=$1 started pid
    started=$(cat "$run/started")
    guest_ended=itself
    if pid=$(guest_qemu_pid "$run"); then
        while kill -0 "$pid" 2>/dev/null; do
            if [ "$(seconds_since "$started")" -ge "$profile_limit" ]; then
                guest_ended=limit
                guest_end "$run"
                break
            fi
            sleep 1
        done
    fi
    guest_seconds=$(seconds_since "$started")
    echo "$guest_ended $guest_seconds" >"$run/qemu.exit"
}

# guest_stop RUN: powers the guest off with its power button (qemu's
# system_powerdown) and waits for qemu to end; ends qemu if it has not
# within two minutes.
guest_stop() {
    local run=$1 pid waited
    pid=$(guest_qemu_pid "$run") || return 0
    guest_qmp "$run" system_powerdown || true
    for waited in $(seq 1 120); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 1
    done
    echo "${guest_caller:-guest}: the $guest_profile_name guest was not powered off after $waited s; qemu ended" >&2
    guest_end "$run"
}

# guest_end RUN: ends the boot's qemu now, and waits until it is gone.
guest_end() {
    local pid
    pid=$(guest_qemu_pid "$1") || return 0
    kill "$pid" 2>/dev/null || return 0
    while kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
}

# guest_qmp RUN COMMAND: sends one command to the boot's qemu control socket.
guest_qmp() {
    python3 - "$1/qmp.sock" "$2" <<'PYTHON'
import json, socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
f = s.makefile("rw")
f.readline()
for command in ("qmp_capabilities", sys.argv[2]):
    f.write(json.dumps({"execute": command}) + "\n")
    f.flush()
    f.readline()
PYTHON
}

# guest_own_processes: from now on, this process ends, as it exits however
# it exits, every qemu it booted and every line of boots it started beside
# (guest_beside). A subshell calls it again: it inherits no trap.
guest_own_processes() {
    [ "${guest_owner:-}" != "$BASHPID" ] || return 0
    guest_owner=$BASHPID guest_started=() guest_lines=()
    trap guest_end_all EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}
guest_end_all() {
    local run pid
    for pid in "${guest_lines[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${guest_lines[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    for run in "${guest_started[@]}"; do
        guest_end "$run"
    done
}

# guest_hand_over RUN: the boot's qemu outlives this process; whoever runs
# guest_stop on RUN ends it.
guest_hand_over() {
    local run kept=()
    for run in "${guest_started[@]}"; do
        [ "$run" = "$1" ] || kept+=("$run")
    done
    guest_started=("${kept[@]}")
}

# guest_beside LOG COMMAND...: runs COMMAND beside this process, its output
# to LOG, owned as a qemu it booted is; guest_beside_wait waits for every
# such line and fails unless each passed.
guest_beside() {
    local log=$1
    shift
    guest_own_processes
    (
        guest_own_processes
        "$@"
    ) >"$log" 2>&1 &
    guest_lines+=($!)
}
guest_beside_wait() {
    local pid failed=0
    for pid in "${guest_lines[@]}"; do
        wait "$pid" || failed=1
    done
    guest_lines=()
    return "$failed"
}

# A free TCP port on this machine's loopback.
guest_free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# guest_ssh_nic PORT: qemu's -nic for a guest reachable over SSH from this
# machine's loopback PORT alone; restrict=on keeps the guest from reaching
# anything, this machine included, beyond that one forward.
guest_ssh_nic() {
    echo "user,model=virtio-net-pci,restrict=on,hostfwd=tcp:127.0.0.1:$1-:22"
}

# guest_ssh_key FOLDER: a key made for this run in FOLDER/id_ed25519 (any
# earlier one removed).
guest_ssh_key() {
    rm -rf "$1"
    mkdir -p "$1"
    ssh-keygen -q -t ed25519 -N '' -C guest -f "$1/id_ed25519"
}

# guest_ssh_to KEY PORT USER LIMIT ARGS...: ssh to the guest with KEY, ended
# after LIMIT seconds; no configuration file, and nothing kept of the
# guest's host key.
guest_ssh_to() {
    local key=$1 port=$2 user=$3 limit=$4
    shift 4
    timeout -k 5 "$limit" ssh -F /dev/null -i "$key" -p "$port" \
        -o IdentitiesOnly=yes -o BatchMode=yes -o ConnectTimeout=10 -o LogLevel=ERROR \
        -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
        "$user@127.0.0.1" "$@"
}

# shellcheck source=tests/guest/profiles.sh
. "$guest_source/tests/guest/profiles.sh"
