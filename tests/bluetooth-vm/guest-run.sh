#!/bin/bash
# The guest's whole run: the built server on hci0 driven from the phone on hci1 (Debian's python3,
# then the project's remote-client), then the BluetoothConnector on hci0 finding the phone on hci2.
here=$(dirname "$0")
# -C opens bluetoothd's local SDP socket, through which sdptool publishes the phone's record.
BTVM_BLUETOOTHD_ARGS=-C
. "$here/bluez-up.sh"
# Every HCI packet of the run, for reading afterwards with `btmon -r out/btmon.snoop`.
btmon -w "$btvm_out/btmon.snoop" >/dev/null 2>&1 &
btmon=$!
/usr/bin/python3 "$here/phone.py" server "$btvm_build"
server=$?
/usr/bin/python3 "$here/phone.py" connector "$btvm_build"
connector=$?
kill "$btmon"
cp /tmp/bluetoothd.log "$btvm_out/"
exit $((server | connector))
