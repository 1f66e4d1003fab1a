# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154 # settings tests/guest/guest.sh reads; its own
# What each guest is: its profile. Sourced by tests/guest/guest.sh, which
# makes and boots any of them the same way; this file only says, per
# profile, what its root gets beyond the base root, what its image gets
# beyond its root, what both are keyed by, its machine and how long a boot
# may take.
#
#   systemd    a power-off guest: the base root (systemd, logind, polkit)
#              with the test user, the watchdog and the package installed;
#              1 processor, 1 GB
#   sysvinit   a power-off guest: the base root with sysvinit and elogind in
#              place of systemd, and the same test files and package;
#              1 processor, 1 GB
#   arm64      a power-off guest: the systemd guest, made of the arm64 base
#              root with the arm64 package; an emulated arm64 machine,
#              1 processor, 1 GB
#   wine32     the emulated machine for the 32-bit Windows program: the base
#              root with WoW64 Wine and what the tests need; processors that
#              run 32-bit user code, 2 of them (SHUTDOWN_TIMER_GUEST_CPUS),
#              3 GB
#
# A profile sets:
#   profile_setup        ROOT: makes a variant of the base root (none: the
#                        base root itself); profile_stamp tells its key
#   profile_image_setup  TREE: what a copy of the root gets before it
#                        becomes the image (none: the root as it is);
#                        profile_image_stamp tells its key
#   profile_keep_root    yes: the root stays after its image is made, for
#                        the next image (a new package remakes only that)
#   profile_spare_mb     room left free in the image
#   profile_arch         the guest's Debian architecture: amd64, or arm64
#                        (guest_architecture says what that changes)
#   profile_memory, profile_cpus, profile_bits (32: runs 32-bit user code)
#   profile_limit        seconds a boot may take, to SSH or to its end,
#                        before qemu is ended from here
#   profile_ssh_user     whom a boot's key lets in over SSH

# The files of this folder that the power-off guests install, each profile's
# own after the common ones.
guest_power_off_files="profile start-countdown vm-test-watchdog record record-shutdown"
guest_systemd_files="autologin.conf journal-to-serial.conf vm-test-watchdog.service vm-test-countdown.service vm-test.network"
guest_sysvinit_files="countdown-outside-session inittab"

guest_profile() {
    guest_profile_name=$1
    profile_setup='' profile_stamp='' profile_image_setup='' profile_image_stamp=''
    profile_keep_root=yes profile_spare_mb=128 profile_arch=amd64
    profile_memory=1024 profile_cpus=1 profile_bits=64
    profile_limit=$guest_boot_limit profile_ssh_user=tester
    case $1 in
        systemd)
            profile_image_setup=guest_image_systemd profile_image_stamp=guest_power_off_stamp
            ;;
        arm64)
            profile_image_setup=guest_image_systemd profile_image_stamp=guest_power_off_stamp
            profile_arch=arm64
            ;;
        sysvinit)
            profile_setup=guest_setup_sysvinit profile_stamp=guest_sysvinit_stamp
            profile_image_setup=guest_image_sysvinit profile_image_stamp=guest_power_off_stamp
            ;;
        wine32)
            profile_setup=guest_setup_wine32 profile_stamp=guest_wine32_stamp
            profile_keep_root=no profile_spare_mb=512
            profile_memory=3072 profile_cpus=${SHUTDOWN_TIMER_GUEST_CPUS:-2} profile_bits=32
            profile_ssh_user=root
            ;;
        *) guest_fail "no guest profile $1 (systemd, sysvinit, arm64, wine32)" ;;
    esac
    guest_architecture "$profile_arch"
    guest_accelerator "$profile_bits"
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

# The power-off guests' images: the package (guest_deb, which the caller
# chooses for the guest's architecture: tests/guest/power-off-deb) and this
# folder's test files, keyed by their contents and by this file's, which
# says how they go in.
guest_power_off_stamp() {
    local files file
    [ -f "${guest_deb:-}" ] || guest_fail "no package chosen for the $guest_profile_name guest (guest_deb)"
    files="$guest_power_off_files $(guest_profile_files)"
    echo "package $(sha256sum <"$guest_deb" | cut -d' ' -f1);" \
        "$(for file in $files profiles.sh; do sha256sum <"$guest_source/tests/guest/$file" | cut -c1-16; done | tr '\n' ' ')"
}
guest_profile_files() {
    case $guest_profile_name in
        systemd | arm64) echo "$guest_systemd_files" ;;
        sysvinit) echo "$guest_sysvinit_files" ;;
    esac
}

# What every power-off guest gets: its name, the test user, the countdown
# run from a login on the first virtual console, the watchdog, and the
# package, as a user installs it.
guest_image_power_off() {
    local tree=$1 files=$guest_source/tests/guest
    echo vm-test >"$tree/etc/hostname"
    chroot "$tree" useradd --create-home --shell /bin/bash --groups dialout tester
    cat "$files/profile" >>"$tree/home/tester/.profile"
    install -D -m 755 "$files/start-countdown" "$files/vm-test-watchdog" "$files/record" \
        "$files/record-shutdown" -t "$tree/opt/vm-test/"
    cp "$guest_deb" "$tree/tmp/shutdown-timer.deb"
    chroot "$tree" dpkg --install /tmp/shutdown-timer.deb
    rm "$tree/tmp/shutdown-timer.deb"
}

guest_image_systemd() {
    local tree=$1 files=$guest_source/tests/guest
    guest_image_power_off "$tree"
    install -D -m 644 "$files/autologin.conf" "$tree/etc/systemd/system/getty@tty1.service.d/autologin.conf"
    install -D -m 644 "$files/journal-to-serial.conf" "$tree/etc/systemd/journald.conf.d/journal-to-serial.conf"
    install -m 644 "$files/vm-test-watchdog.service" "$files/vm-test-countdown.service" "$tree/etc/systemd/system/"
    chroot "$tree" systemctl enable --quiet vm-test-watchdog.service
    ln -s /opt/vm-test/record-shutdown "$tree/usr/lib/systemd/system-shutdown/vm-test-record"
    install -m 644 "$files/vm-test.network" "$tree/etc/systemd/network/"
    # Only the first virtual console gets a login: no login on the serial one.
    ln -sf /dev/null "$tree/etc/systemd/system/serial-getty@ttyS0.service"
    # The boot over SSH lets the test user in with that boot's key.
    guest_setup_key "$tree" tester
}

guest_image_sysvinit() {
    local tree=$1 files=$guest_source/tests/guest
    guest_image_power_off "$tree"
    cat "$files/profile" >>"$tree/root/.profile"
    install -m 755 "$files/countdown-outside-session" "$tree/opt/vm-test/"
    # Init's own lines, which choose the boot by its runlevel, in place of
    # the stock gettys.
    sed -i '/^[0-9]*:[0-9]*:respawn:\/sbin\/getty /d' "$tree/etc/inittab"
    cat "$files/inittab" >>"$tree/etc/inittab"
    # The record of the shutdown, as init enters runlevel 0: before the
    # stock line that runs the scripts that halt.
    sed -i '/^l0:/i rs:0:wait:/opt/vm-test/record-shutdown' "$tree/etc/inittab"
    grep -q '^rs:0:' "$tree/etc/inittab" || guest_fail "the sysvinit guest's inittab has no line l0"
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
# The libraries Wine loads for its consoles and windows, and the
# screenshots' display, windows and fonts, are the table's groups
# wine-libraries and x-display, as the stages install them on this machine.
guest_wine32_packages() {
    local listed
    listed=$("$guest_source/scripts/test" --packages wine-libraries x-display) ||
        guest_fail "scripts/test --packages wine-libraries x-display failed"
    # shellcheck disable=SC2086 # a list of packages, one a line
    echo "wine64=$1 libwine=$1 python3 libfaketime faketime tmux procps psmisc" $listed locales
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
    guest_setup_key "$root" root
    chroot "$root" systemctl enable --quiet systemd-networkd.service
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

# guest_setup_key ROOT USER: a systemd root lets USER in over SSH with the
# key of each boot, which comes on the kernel's command line (a public key:
# nothing secret; guest_boot gives it to the boots that have the network).
# A boot without one lets nobody in.
guest_setup_key() {
    local root=$1 user=$2
    sed "s/@USER@/$user/" >"$root/usr/local/sbin/guest-key" <<'KEY'
#!/bin/sh
set -e
key=$(tr ' ' '\n' </proc/cmdline | sed -n 's/^guest.key=//p')
[ -n "$key" ] || exit 0
home=$(getent passwd @USER@ | cut -d: -f6)
mkdir -p -m 700 "$home/.ssh"
echo "ssh-ed25519 $key" >"$home/.ssh/authorized_keys"
chmod 600 "$home/.ssh/authorized_keys"
chown -R @USER@: "$home/.ssh"
KEY
    chmod 755 "$root/usr/local/sbin/guest-key"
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
    chroot "$root" systemctl enable --quiet guest-key.service
}
