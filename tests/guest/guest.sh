# shellcheck shell=bash
# Every guest under qemu, by its profile: the Debian root file system it
# boots, the image and kernel made of it, its lock, its machine and the way
# in. Sourced by the scripts that boot one (tests/guest/boots.sh boots the
# power-off guests, tests/guest/guest the emulated machine); never run by
# itself.
#
#   systemd    a power-off guest: the base root, with systemd, logind and
#              polkit; 1 processor, 1 GB
#   sysvinit   a power-off guest: the base root with sysvinit and elogind in
#              place of systemd; 1 processor, 1 GB
#   wine32     the emulated machine for the 32-bit Windows program: the base
#              root with WoW64 Wine and what the tests need; processors that
#              run 32-bit user code, 2 of them (SHUTDOWN_TIMER_GUEST_CPUS),
#              3 GB
#
# One base root (debootstrap --variant=minbase of bookworm from the mirror of
# this machine's apt sources, with its kernel) is made once and kept in
# build/vm/rootfs; a profile's variant is a copy of it with more installed
# in a chroot, kept beside it and made again only when its stamp or the base
# changes. Making them needs root, and the network the first time; booting
# them does not. Nothing here starts the tool: the guests that do say so,
# and docs/DEVELOPING.md#how-no-test-can-power-anything-off says why that is
# safe.
#
# The caller sets guest_caller (the name its messages start with) and may set
# guest_dir (default build/vm, relative to the source tree, the working
# folder) before sourcing, then chooses a profile (guest_profile).

guest_dir=${guest_dir:-build/vm}
guest_source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
guest_suite=bookworm
guest_base_packages=systemd,systemd-sysv,udev,dbus,libpam-systemd,polkitd,openssh-server,linux-image-amd64
guest_rootfs=$guest_dir/rootfs
# Seconds a guest is given to boot (and, for the power-off guests, to power
# off) before qemu is ended from here: every guest's, one setting. Only a
# guest gone wrong waits for it, so it is generous: with other emulated
# machines beside, on 2 cores, SSH has let the test user in only after
# 233 s, and the countdown after it then ran past a limit of 300.
guest_boot_limit=${SHUTDOWN_TIMER_GUEST_BOOT_LIMIT:-900}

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

# The cache's key of the base root: a change to any of it makes the root
# file system, and so every variant, again.
guest_base_stamp="$guest_suite $guest_base_packages; initrd: virtio_pci virtio_blk ext4"

# guest_roots_locked COMMAND...: runs COMMAND holding the lock of the root
# file systems, so that two guests made at once (scripts/test boots the
# emulated machine beside the guest stage) wait for each other rather than
# both make the same root. The lock is held once, however deep the calls.
guest_roots_locked() {
    if [ -n "${guest_roots_lock_held:-}" ]; then
        "$@"
        return
    fi
    mkdir -p "$guest_dir"
    exec 8>>"$guest_dir/roots.lock"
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
    local mirror started
    if [ "$(cat "$guest_rootfs.done" 2>/dev/null)" = "$guest_base_stamp" ] && [ -d "$guest_rootfs" ]; then
        echo "kept from an earlier run: $guest_rootfs (delete $guest_rootfs.done to make it again)"
        return
    fi
    mirror=$(apt_mirror_for "$guest_suite")
    echo "mirror: $mirror"
    rm -f "$guest_rootfs.done"
    remove_tree "$guest_rootfs"
    remove_tree "$guest_rootfs.new"
    mkdir -p "$guest_dir"
    started=$(date +%s)
    # INITRD=No: the kernel's package makes no initrd, and the trigger after
    # it finds none to update. Both would build one with every module in it
    # (about two minutes on a quiet machine here, twice that under load),
    # only for the small one below to replace it.
    INITRD=No debootstrap --variant=minbase --include="$guest_base_packages" "$guest_suite" \
        "$guest_rootfs.new" "$mirror" >"$guest_dir/debootstrap.log" 2>&1 ||
        {
            tail -n 30 "$guest_dir/debootstrap.log"
            guest_fail "debootstrap (log: $guest_dir/debootstrap.log)"
        }
    rm -f "$guest_rootfs.new"/var/cache/apt/archives/*.deb
    # An initrd with only what finds the root file system: a sixth of the
    # size, and some seconds less at every boot.
    sed -i 's/^MODULES=.*/MODULES=list/' "$guest_rootfs.new/etc/initramfs-tools/initramfs.conf"
    printf '%s\n' virtio_pci virtio_blk ext4 >>"$guest_rootfs.new/etc/initramfs-tools/modules"
    chroot "$guest_rootfs.new" update-initramfs -c -k all >>"$guest_dir/debootstrap.log" 2>&1 ||
        guest_fail "update-initramfs (log: $guest_dir/debootstrap.log)"
    mv "$guest_rootfs.new" "$guest_rootfs"
    echo "$guest_base_stamp" >"$guest_rootfs.done"
    echo "debootstrap: $(seconds_since "$started") s, $(du -sm "$guest_rootfs" | cut -f1) MB"
}

# guest_variant: leaves in guest_tree the root file system of the profile's
# variant: a copy of the base root in which the profile's setup function
# (given the copy's folder) installs and sets up what the variant needs.
# Kept in build/vm/PROFILE.rootfs while its stamp (guest_root_stamp) is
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
        echo "variant $name kept from an earlier run: $guest_tree"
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
    echo "variant $name: $(seconds_since "$started") s, $(du -sm "$guest_tree" | cut -f1) MB"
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
    echo "$guest_dir/$guest_profile_name.rootfs"
}

# guest_profile NAME: chooses the profile the functions below make and boot:
# the functions that set its root up and tell its stamp (none for the base
# root), its memory, its processors and the accelerator for them
# (guest_accel).
guest_profile() {
    guest_profile_name=$1
    case $1 in
        systemd)
            profile_setup='' profile_stamp='' profile_memory=1024 profile_cpus=1 profile_bits=64
            ;;
        sysvinit)
            profile_setup=guest_setup_sysvinit profile_stamp=guest_sysvinit_stamp
            profile_memory=1024 profile_cpus=1 profile_bits=64
            ;;
        wine32)
            profile_setup=guest_setup_wine32 profile_stamp=guest_wine32_stamp
            profile_memory=3072 profile_cpus=${SHUTDOWN_TIMER_GUEST_CPUS:-2} profile_bits=32
            ;;
        *) guest_fail "no guest profile $1 (systemd, sysvinit, wine32)" ;;
    esac
    guest_accelerator "$profile_bits"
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

# The sysvinit variant: apt swaps systemd, systemd-sysv, libpam-systemd and
# libsystemd0 for sysvinit and elogind; polkit stays. A policy-rc.d that
# refuses keeps the packages' scripts from starting daemons in the chroot.
guest_sysvinit_packages="sysvinit-core elogind libpam-elogind polkitd"
guest_sysvinit_stamp() {
    echo "$guest_sysvinit_packages"
}
guest_setup_sysvinit() {
    local root=$1
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
    # shellcheck disable=SC2086 # a list of packages
    guest_apt_install "$root" $guest_sysvinit_packages
    rm "$root/usr/sbin/policy-rc.d"
    # shellcheck disable=SC2016 # ${Status} is dpkg-query's field
    if chroot "$root" dpkg-query -W -f '${Status}\n' systemd 2>/dev/null | grep -q ' installed$'; then
        guest_fail "systemd is still installed in the sysvinit variant"
    fi
}

# The wine32 variant has, on top of the base root, Wine as this machine has
# it (the same version as the 32-bit DLLs fetched here), the harness's
# Python and libfaketime, the X programs and fonts of the screenshots, and
# the locales the tests make.
guest_wine_version() {
    # shellcheck disable=SC2016 # ${Version} is dpkg-query's field
    dpkg-query -W -f '${Version}' wine64 2>/dev/null ||
        guest_fail "the Debian package wine64 is not installed here (scripts/test-windows installs it)"
}
guest_wine32_packages() {
    echo "wine64=$1 libwine=$1 python3 libfaketime faketime tmux procps psmisc" \
        "libxcomposite1 libxcursor1 libxfixes3 libxi6 libxinerama1 libxrandr2 libxrender1" \
        "libxxf86vm1 libgnutls30 libdbus-1-3 fonts-wine" \
        "xvfb xterm xdotool imagemagick fonts-noto-cjk fonts-dejavu-core locales"
}
guest_wine32_locales="ja_JP.UTF-8 ja_JP.EUC-JP"
guest_wine32_stamp() {
    local version
    version=$(guest_wine_version)
    echo "wine32: $(guest_wine32_packages "$version"); locales $guest_wine32_locales; key, network, 9p"
}
guest_setup_wine32() {
    local root=$1 locale
    # shellcheck disable=SC2046 # the list of packages
    guest_apt_install "$root" $(guest_wine32_packages "$(guest_wine_version)")
    for locale in $guest_wine32_locales; do
        chroot "$root" localedef -i "${locale%.*}" -f "${locale#*.}" "$locale" || [ $? -eq 1 ]
    done
    echo wine32-guest >"$root/etc/hostname"
    # The key of each boot comes on the kernel's command line (a public
    # key: nothing secret), the only way in.
    install -D -m 755 /dev/stdin "$root/usr/local/sbin/guest-key" <<'KEY'
#!/bin/sh
set -e
key=$(tr ' ' '\n' </proc/cmdline | sed -n 's/^guest.key=//p')
mkdir -p -m 700 /root/.ssh
echo "ssh-ed25519 $key" >/root/.ssh/authorized_keys
chmod 600 /root/.ssh/authorized_keys
KEY
    cat >"$root/etc/systemd/system/guest-key.service" <<'UNIT'
[Unit]
Description=The SSH key of this boot, from the kernel's command line
Before=ssh.service

[Service]
Type=oneshot
ExecStart=/usr/local/sbin/guest-key

[Install]
WantedBy=multi-user.target
UNIT
    chroot "$root" systemctl enable --quiet guest-key.service systemd-networkd.service
    install -m 644 "$guest_source/tests/guest/vm-test.network" "$root/etc/systemd/network/guest.network"
    # The power button (qemu's system_powerdown) powers the guest off at
    # once; the journal stays in memory.
    mkdir -p "$root/etc/systemd/logind.conf.d" "$root/etc/systemd/journald.conf.d"
    printf '[Login]\nHandlePowerKey=poweroff\n' >"$root/etc/systemd/logind.conf.d/guest.conf"
    printf '[Journal]\nStorage=volatile\n' >"$root/etc/systemd/journald.conf.d/guest.conf"
    # No login prompt on the serial console: it only shows the boot.
    ln -sf /dev/null "$root/etc/systemd/system/serial-getty@ttyS0.service"
    # The 9p file system the source tree is shared through.
    printf '%s\n' 9p 9pnet_virtio >>"$root/etc/initramfs-tools/modules"
    chroot "$root" update-initramfs -u -k all >/dev/null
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
    log=$guest_dir/apt-install.log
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

# guest_kernel ROOT: copies ROOT's kernel and initrd to
# build/vm/PROFILE.vmlinuz and build/vm/PROFILE.initrd.img, which guest_qemu
# boots.
guest_kernel() {
    local root=$1 name=$guest_profile_name kernels initrds
    kernels=("$root"/boot/vmlinuz-*)
    initrds=("$root"/boot/initrd.img-*)
    cp "${kernels[-1]}" "$guest_dir/$name.vmlinuz"
    cp "${initrds[-1]}" "$guest_dir/$name.initrd.img"
}

# guest_image ROOT IMAGE [SPARE_MB]: an ext4 image, labelled vm-root, of the
# folder ROOT, with a quarter of its size and SPARE_MB (default 128) free.
guest_image() {
    local root=$1 image=$2 spare=${3:-128}
    rm -f "$image"
    mkfs.ext4 -q -F -L vm-root -d "$root" "$image" "$(($(du -sm "$root" | cut -f1) * 5 / 4 + spare))M"
}

# guest_accelerator BITS: KVM when this machine offers it, otherwise qemu's
# own emulation (several threads where the guest has several processors),
# in the array guest_accel. With BITS 32, a processor that runs 32-bit user code
# in the guest: under emulation, qemu's plain 64-bit model, without SMAP,
# with which the guest kernel's return to 32-bit code faults; on a quiet
# machine Wine made its prefix there in 98 to 100 s, against 109 to 121 s on
# the model with every feature qemu emulates (SMAP and 5-level paging off).
guest_accelerator() {
    if [ -w /dev/kvm ] && grep -qw -e vmx -e svm /proc/cpuinfo; then
        guest_accel=(-accel kvm -cpu host)
    elif [ "$1" = 32 ]; then
        # shellcheck disable=SC2054 # the commas are qemu's
        guest_accel=(-accel tcg,thread=multi -cpu qemu64)
    else
        guest_accel=(-accel tcg)
    fi
}

# guest_qemu IMAGE APPEND QEMU_ARGS...: the command line that boots IMAGE
# with the profile's kernel (guest_kernel), memory and processors, and the
# kernel arguments APPEND (after the root's), in the array guest_command: no
# display, no monitor, no reboot, and qemu's own arguments QEMU_ARGS last.
guest_qemu() {
    local name=$guest_profile_name image=$1 append=$2
    shift 2
    # shellcheck disable=SC2034,SC2054 # the caller's array; the commas are qemu's
    guest_command=(qemu-system-x86_64 "${guest_accel[@]}" -no-reboot
        -m "$profile_memory" -smp "$profile_cpus"
        -display none -monitor none -parallel none
        -kernel "$guest_dir/$name.vmlinuz" -initrd "$guest_dir/$name.initrd.img"
        -append "root=/dev/vda rw console=ttyS0 quiet $append"
        -drive file="$image",format=raw,if=virtio "$@")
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
