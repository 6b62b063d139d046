#pragma once

#include "PhoneLink.h"

#include <QByteArrayList>

#include <functional>
#include <vector>

// A phone link driven by the test: lines arrive when the test says so, replies are kept.
class FakePhoneLink : public PhoneLink
{
    Q_OBJECT

public:
    explicit FakePhoneLink(Kind kind = Kind::Wifi, QString peer = QStringLiteral("192.0.2.7"),
                           QObject *parent = nullptr)
        : PhoneLink(kind, std::move(peer), parent)
    {}

    void sendLine(QByteArrayView line) override
    {
        if (isClosed())
            return;
        sent.append(line.toByteArray());
        if (onSend)
            onSend(sent.last());
    }
    void drop() override
    {
        ++drops;
        markClosed();
    }
    void dropFor(Ending why) override
    {
        if (!isClosed())
            endings.push_back(why);
        drop();
    }
    void tellStanding(Standing standing) override { standings.push_back(standing); }

    // The phone sends a line.
    void receive(const QString &line)
    {
        if (!isClosed())
            emit lineReceived(line);
    }
    // The phone goes away.
    void hangUp() { markClosed(); }

    QByteArrayList sent;
    std::function<void(const QByteArray &)> onSend;
    int drops = 0;
    // What the link was told, in order: why it was let go, where it stands.
    std::vector<Ending> endings;
    std::vector<Standing> standings;
};
