#pragma once

#include "CommandParser.h"
#include "InputSink.h"
#include "PhoneLink.h"

#include <QObject>

#include <functional>
#include <vector>

// Runs the phones' commands. Every transport hands its links here as they open; each command
// line is executed for the link it came from, and what a link holds on the desktop (the left
// button of a drag, input still waiting to be injected) is let go when that link ends, however
// it ends, so the next phone starts from a clean desktop.
class PhoneApproval;

class RemoteController : public QObject
{
    Q_OBJECT

public:
    // The stream's two controls, with the link whose command it was (null: every stream, when
    // screen viewing is switched off). Which stream a link's command reaches is the caller's.
    struct StreamControl
    {
        std::function<void(PhoneLink *from, bool enable)> setStreamingEnabled;
        std::function<void(PhoneLink *from, int profile)> configureStream;
    };

    explicit RemoteController(InputSink &sink, QObject *parent = nullptr);
    ~RemoteController() override;

    void setStreamControl(StreamControl control);
    // Who decides whether a new phone's commands run; without one every phone's do.
    void setApproval(PhoneApproval *approval);
    // While off, "STREAM:START" is ignored and a running stream stops.
    void setScreenViewingAllowed(bool allowed);
    bool screenViewingAllowed() const { return m_screenViewingAllowed; }

    // Takes a newly opened link: its lines are executed from now on, until it closes.
    void attachLink(PhoneLink *link);

    // Executes one command line as if `link` had sent it. `link` must be attached.
    void execute(PhoneLink *link, const QString &line);

    // The open links, oldest first.
    std::vector<PhoneLink *> links() const;
    // The link whose drag holds the left button down, if any.
    PhoneLink *leftButtonHolder() const { return m_leftButtonHolder; }
    // Whether the link's commands are held back until the user allows the phone.
    bool isHeldBack(PhoneLink *link) const;

signals:
    void phoneConnected(PhoneLink::Kind kind);
    void phoneDisconnected(PhoneLink::Kind kind);

private:
    struct Attached
    {
        PhoneLink *link;
        // Tags the link's input, so what it still has waiting can be dropped alone.
        InputOrigin origin;
        PhoneLink::Kind kind;
        bool heldBack = false;
    };

    Attached *find(PhoneLink *link);
    void detach(PhoneLink *link);
    void run(Attached from, const ParsedCommand &command);
    void runHeldBack(PhoneLink *link, const ParsedCommand &command);
    void greet(PhoneLink *link, bool heldBack = false);
    void sendToAll(const char *word);
    void dropAll();

    InputSink &m_sink;
    StreamControl m_stream;
    PhoneApproval *m_approval = nullptr;
    bool m_screenViewingAllowed = true;
    std::vector<Attached> m_attached;
    PhoneLink *m_leftButtonHolder = nullptr;
    InputOrigin m_nextOrigin = 1;
};
