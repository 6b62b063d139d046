#!/bin/bash
# The guest's whole run: the built server on hci0 driven from the phone on hci1, then the
# BluetoothConnector on hci0 finding a phone on hci1.
here=$(dirname "$0")
# -C opens bluetoothd's local SDP socket, through which sdptool publishes the phone's record.
BTVM_BLUETOOTHD_ARGS=-C
. "$here/bluez-up.sh"
/usr/bin/python3 "$here/phone.py" server "$btvm_build"
server=$?
/usr/bin/python3 "$here/phone.py" connector "$btvm_build"
connector=$?
cp /tmp/bluetoothd.log "$btvm_out/"
exit $((server | connector))
