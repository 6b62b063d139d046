#!/bin/bash
# Proves the guest's Bluetooth plumbing without any of the project's code: Debian's python3
# listens for RFCOMM on hci0, a second python3 on hci1 connects and the two trade a greeting.
here=$(dirname "$0")
. "$here/bluez-up.sh"
btmgmt --index 0 power on >/dev/null
btmgmt --index 0 connectable on >/dev/null
/usr/bin/python3 "$here/phone.py" plumbing
