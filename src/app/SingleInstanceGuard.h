#pragma once

#include <QSharedMemory>
#include <QString>

// Holds a one-byte shared-memory segment for the whole run: its existence marks a
// running instance.
class SingleInstanceGuard
{
public:
    explicit SingleInstanceGuard(const QString &key);

    // False only when another live instance holds the segment. Other shared-memory
    // errors let the program run without the guarantee.
    bool acquire();

private:
    QSharedMemory m_segment;
};
