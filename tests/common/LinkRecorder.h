#pragma once

#include "PhoneLink.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

// Records the links a transport opens: every line they carry, in order, and their ends. With
// `greet`, it stands in for the controller's greeting too: "CLIENT_HELLO" is answered with
// "SERVER_READY" and not recorded, so a transport's tests see only what the phone sent after it.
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
            if (greet && line == QLatin1String("CLIENT_HELLO")) {
                link->sendLine("SERVER_READY");
                ++greeted;
                return;
            }
            if (keepLines)
                lines.append(line);
            if (onLine)
                onLine(link, line);
        });
        connect(link, &PhoneLink::closed, this, [this] { ++closed; });
    }

    int opened = 0;
    int closed = 0;
    int greeted = 0;
    QStringList lines;
    bool keepLines = true;
    bool greet = false;
    QPointer<PhoneLink> last;
    // Runs for every line after it is recorded; a test may act on the link from here.
    std::function<void(PhoneLink *, const QString &)> onLine;
};
