#pragma once

#include <QString>
#include <QVariant>

#include <map>

// The program's settings as the parts that keep them see them: a value per key, remembered
// across starts by the realisation the program runs with.
class SettingsStore
{
public:
    virtual ~SettingsStore() = default;
    virtual QVariant value(const QString &key, const QVariant &fallback) const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
};

// Kept in memory only: for tests, and for where nothing may be written.
class MemorySettingsStore : public SettingsStore
{
public:
    QVariant value(const QString &key, const QVariant &fallback) const override
    {
        const auto it = values.find(key);
        return it == values.end() ? fallback : it->second;
    }
    void setValue(const QString &key, const QVariant &value) override { values[key] = value; }

    std::map<QString, QVariant> values;
};
