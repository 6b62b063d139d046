#pragma once

#include "PhoneLink.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

// Records the links a transport opens: every line they carry, in order, and their ends.
class LinkRecorder : public QObject
{
    Q_OBJECT

public:
    LinkRecorder() = default;
    template <class Transport> explicit LinkRecorder(Transport *transport)
    {
        connect(transport, &Transport::linkOpened, this, &LinkRecorder::record);
    }

    void record(PhoneLink *link)
    {
        ++opened;
        last = link;
        connect(link, &PhoneLink::lineReceived, this, [this, link](const QString &line) {
            if (keepLines)
                lines.append(line);
            if (onLine)
                onLine(link, line);
        });
        connect(link, &PhoneLink::closed, this, [this] { ++closed; });
    }

    int opened = 0;
    int closed = 0;
    QStringList lines;
    bool keepLines = true;
    QPointer<PhoneLink> last;
    // Runs for every line after it is recorded; a test may act on the link from here.
    std::function<void(PhoneLink *, const QString &)> onLine;
};
