#pragma once

#include "StreamingLink.h"

#include <QHostAddress>
#include <QString>

// The page's link, whichever way the browser carries it (a WebSocket, or HTTPS requests): it
// pairs with the secret first, and the page tells its endings apart by a close code.
class PageLink : public StreamingLink
{
    Q_OBJECT

public:
    // Close codes the page tells apart.
    static constexpr quint16 wrongSecretCode = 4001;
    static constexpr quint16 closedCode = 4003;
    static constexpr quint16 refusedCode = 4004;
    static constexpr quint16 placeTakenCode = 4009;
    static constexpr quint16 renewedCode = 4010;
    static constexpr quint16 tooManyTriesCode = 4029;
    static constexpr quint16 goingAwayCode = 1001;
    // The page sends the secret and its first command as soon as the link opens: a phone on a
    // slow link needs a round trip or two for that, and a stranger gets no longer.
    static constexpr int defaultFirstMessageTimeoutMs = 5000;
    // Unsent bytes above which reply lines are dropped.
    static constexpr qint64 replyBacklogLimit = 4 * 1024 * 1024;
    // Lines only the page reads, for where it stands with the user on the PC; a phone's app
    // never gets them.
    static constexpr const char *awaitingAnswerLine = "LINK:WAITING";
    static constexpr const char *allowedLine = "LINK:ALLOWED";

    // The close code and reason the page tells an ending by.
    struct LinkEnding
    {
        quint16 code;
        QString reason;
    };
    static LinkEnding linkEnding(Ending why);

    enum class Refusal { WrongSecret, TooManyTries, NotAPhone, Silent, NotReading };
    Q_ENUM(Refusal)

    using StreamingLink::StreamingLink;

    void tellStanding(Standing standing) override
    {
        sendLine(standing == Standing::AwaitingAnswer ? awaitingAnswerLine : allowedLine);
    }

    // This computer's end of the connection: the address the browser dialled.
    virtual QHostAddress localAddress() const = 0;
    bool wantsVideo() const override { return m_wantsVideo; }
    bool takeKeyFrameRequest() override;

    // Says "SERVER_DISCONNECT" and closes; with waitMs > 0 it is pushed out for at most that
    // long first, for when no event loop will run again.
    virtual void closeWithFarewell(int waitMs = 0) = 0;
    // For the transport once the link has closed: deleted once what it still sends is out, or
    // after a bound.
    virtual void dispose() = 0;

signals:
    void refused(PageLink::Refusal why);

protected:
    // Whether `line` was the page's word on video (PageVideoLine), taken here: those lines are
    // the link's own and go no further.
    bool tookVideoLine(const QByteArray &line);

private:
    bool m_wantsVideo = false;
    bool m_keyFrameAsked = false;
};
