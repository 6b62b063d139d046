#pragma once

#include "SettingsStore.h"

#include <QStringList>

// Every setting the program keeps, with its value until the user changes it. Each part reads
// and writes its settings through these, so a key and its default are said in one place.
namespace Settings {

template <class T> struct Key
{
    const char *name;
    T fallback;
};

// The ways in, each switched on until the user switches it off, and screen viewing.
inline constexpr Key<bool> wifiControl{"control/wifi", true};
inline constexpr Key<bool> bluetoothControl{"control/bluetooth", true};
inline constexpr Key<bool> browserControl{"control/browser", true};
inline constexpr Key<bool> screenViewing{"control/screenViewing", true};

// Asking before a new phone takes control; the phones always allowed, as "<link> <address>".
inline constexpr Key<bool> askBeforeNewPhone{"approval/askBeforeNewPhone", false};
inline constexpr Key<const char *> trustedPhones{"approval/trustedPhones", nullptr};
inline constexpr Key<bool> trustThisComputer{"approval/trustThisComputer", true};

// Which monitor the stream shows: "" for the primary one (ScreenChoice's text otherwise).
inline constexpr Key<const char *> screenChoice{"screen/choice", ""};

// The browser's HTTPS port.
inline constexpr Key<int> browserPort{"browser/port", 8443};

// What the Wayland desktop portal gave back to skip its dialog at the next start.
inline constexpr Key<const char *> waylandRestoreToken{"wayland/restoreToken", ""};

inline bool read(const SettingsStore &store, const Key<bool> &key)
{
    return store.value(QLatin1String(key.name), key.fallback).toBool();
}

inline int read(const SettingsStore &store, const Key<int> &key)
{
    return store.value(QLatin1String(key.name), key.fallback).toInt();
}

inline QString readText(const SettingsStore &store, const Key<const char *> &key)
{
    return store.value(QLatin1String(key.name), QString::fromUtf8(key.fallback)).toString();
}

inline QStringList readList(const SettingsStore &store, const Key<const char *> &key)
{
    return store.value(QLatin1String(key.name), QStringList()).toStringList();
}

template <class T> void write(SettingsStore &store, const Key<T> &key, const QVariant &value)
{
    store.setValue(QLatin1String(key.name), value);
}

} // namespace Settings
