/*
 * Holds the constant texts, style sheets and icon paths for each connection state, so that one row
 * describes the labels and the tray together. TrayMenu takes its first icon and tooltip from the
 * start row and later ones from the row passed to showStatus().
 */
#pragma once

// The rows the status display shows: label texts and styles, tray picture and tooltip.
struct StatusRow
{
    // All five fields have the same type and the rows are filled by position, so the compiler does
    // not notice two swapped strings.
    const char *status;
    const char *statusStyle;
    const char *info;
    const char *trayIcon;
    // TrayMenu reads the start row's tooltip as Latin-1 and later ones as UTF-8; the two agree
    // only on ASCII text.
    const char *trayTooltip;
};

namespace StatusStyle {
inline constexpr auto red = "color: #E53935; font-weight: bold; font-size: 22px;";
inline constexpr auto green = "color: #2E7D32; font-weight: bold; font-size: 22px;";
inline constexpr auto detail = "color: #555555; font-size: 13px;";
} // namespace StatusStyle

namespace TrayIcon {
// The leading colon marks a path in Qt's compiled-in resources, not on disk.
inline constexpr auto red = ":/resources/Icons/Red_Icon.png";
inline constexpr auto lightGreen = ":/resources/Icons/LightGreen_Icon.png";
} // namespace TrayIcon

namespace StatusRows {
inline constexpr StatusRow start{"Disconnected", StatusStyle::red,
                                 "Waiting for phone connection...", TrayIcon::red,
                                 "Remote Server: Disconnected"};
inline constexpr StatusRow bluetoothConnected{"Connected (Bluetooth)", StatusStyle::green,
                                              "Phone actively connected", TrayIcon::lightGreen,
                                              "Remote Server: Connected (Bluetooth)"};
inline constexpr StatusRow bluetoothDisconnected{"Disconnected", StatusStyle::red,
                                                 "Waiting for phone connection...", TrayIcon::red,
                                                 "Remote Server: Disconnected"};
inline constexpr StatusRow wifiConnected{"Connected (Wi-Fi)", StatusStyle::green,
                                         "Phone connected via Wi-Fi", TrayIcon::lightGreen,
                                         "Remote Server: Connected (Wi-Fi)"};
// Differs from the Bluetooth row only in the info text, which leaves out "phone".
inline constexpr StatusRow wifiDisconnected{"Disconnected", StatusStyle::red,
                                            "Waiting for connection...", TrayIcon::red,
                                            "Remote Server: Disconnected"};
inline constexpr StatusRow browserConnected{"Connected (Browser)", StatusStyle::green,
                                            "Phone connected via its browser", TrayIcon::lightGreen,
                                            "Remote Server: Connected (Browser)"};
// A browser that leaves shows the same row as a Wi-Fi phone that leaves.
inline constexpr StatusRow browserDisconnected = wifiDisconnected;
} // namespace StatusRows
