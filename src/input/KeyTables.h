#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>

// The key names of the command language, upper case, mapped to virtual-key codes. Each table
// is built once, on first use, and only read afterwards.

// Names accepted inside "COMBO:" (32 entries).
const QHash<QString, std::uint16_t> &comboKeyTable();
// Names accepted by "KEY:" (60 entries), media and volume keys included.
const QHash<QString, std::uint16_t> &namedKeyTable();
// The codes that "KEY:" injects with the extended-key flag (24 entries).
const QSet<std::uint16_t> &extendedKeySet();
