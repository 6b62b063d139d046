# Sourced by the guest scripts: brings up the system bus, three virtual BR/EDR controllers
# (hci0 at 00:AA:01:00:00:00 for the PC, hci1 for the phone that drives the server, hci2 for the
# phone the BluetoothConnector looks for) and the BlueZ daemon.
# BTVM_BLUETOOTHD_ARGS adds options to bluetoothd (for instance -C for sdptool's local records).

wait_for() { # wait_for SECONDS COMMAND...: polls until COMMAND succeeds
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.2
  done
}

mkdir -p /run/dbus
dbus-daemon --system --fork
# Without -B btvirt cannot open the virtual HCI device for a BR/EDR controller.
btvirt -B -l3 >/tmp/btvirt.log 2>&1 &
wait_for 20 test -e /sys/class/bluetooth/hci2 || echo "FAIL: btvirt made no hci2"
/usr/libexec/bluetooth/bluetoothd -n ${BTVM_BLUETOOTHD_ARGS:-} >/tmp/bluetoothd.log 2>&1 &
wait_for 20 dbus-send --system --print-reply --dest=org.bluez /org/bluez/hci2 \
  org.freedesktop.DBus.Properties.Get string:org.bluez.Adapter1 string:Address ||
  echo "FAIL: bluetoothd did not publish hci2"
# Names are given before any adapter can learn them: the PC keeps the name it first learnt.
btmgmt --index 1 name "Server test phone" >/dev/null
btmgmt --index 2 name "Redmi Note 11S" >/dev/null
# No adapter bonds, so every connection pairs afresh and no key kept from one check plays into
# the next.
for index in 0 1 2; do
  btmgmt --index "$index" bondable off >/dev/null
done
btmgmt --index 1 power on >/dev/null
