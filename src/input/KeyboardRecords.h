#pragma once

#include "InputRecords.h"

#include <QChar>
#include <QString>

#include <array>
#include <optional>
#include <vector>

// The keyboard records of the command language, built without touching the desktop.

// Press and release of one UTF-16 code unit as Unicode events; layout independent. Nothing for
// NUL, which no keyboard types.
std::optional<std::array<InputRecord, 2>> characterRecords(QChar ch);

// "KEY:" argument: one code unit types that character; otherwise a table name (folded to
// upper case, trimmed) gives a press and a release; anything else gives nothing.
std::optional<std::array<InputRecord, 2>> namedKeyRecords(const QString &keyName);

// "COMBO:" argument: presses in order, then releases in reverse order; empty when no part of
// the combination names a key.
std::vector<InputRecord> keyComboRecords(const QString &combo);

// Every UTF-16 code unit pressed and released in turn; characters beyond the Basic
// Multilingual Plane become their two surrogates. NUL types nothing and ends nothing.
std::vector<InputRecord> textRecords(const QString &text);
