#include "RemoteController.h"

#include "InputInjector.h"
#include "PhoneApproval.h"
#include "Protocol.h"

#include <QDebug>

#include <algorithm>

namespace {

template <class... Ts> struct Overloaded : Ts...
{
    using Ts::operator()...;
};
// Clang before 17 deduces no template arguments for aggregates by itself.
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// Replies go to the Bluetooth phone first, then to the Wi-Fi one, as they always have.
bool bluetoothFirst(const PhoneLink *a, const PhoneLink *b)
{
    return a->kind() == PhoneLink::Kind::Bluetooth && b->kind() != PhoneLink::Kind::Bluetooth;
}

} // namespace

RemoteController::RemoteController(InputSink &sink, QObject *parent) : QObject(parent), m_sink(sink)
{}

RemoteController::~RemoteController()
{
    // Links that outlive the controller are let go of as if they had closed.
    while (!m_attached.empty())
        detach(m_attached.front().link);
}

void RemoteController::setStreamControl(StreamControl control)
{
    m_stream = std::move(control);
}

void RemoteController::setApproval(PhoneApproval *approval)
{
    if (m_approval)
        disconnect(m_approval, nullptr, this, nullptr);
    m_approval = approval;
    if (!approval)
        return;
    connect(approval, &PhoneApproval::allowed, this, [this](PhoneLink *link) {
        if (Attached *a = find(link)) {
            a->heldBack = false;
            link->tellStanding(PhoneLink::Standing::Allowed);
        }
    });
    connect(approval, &PhoneApproval::denied, this, [this](PhoneLink *link) {
        if (find(link))
            link->dropFor(PhoneLink::Ending::Refused);
    });
}

void RemoteController::setScreenViewingAllowed(bool allowed)
{
    m_screenViewingAllowed = allowed;
    if (!allowed && m_stream.setStreamingEnabled)
        m_stream.setStreamingEnabled(nullptr, false);
}

bool RemoteController::isHeldBack(PhoneLink *link) const
{
    for (const Attached &a : m_attached) {
        if (a.link == link)
            return a.heldBack;
    }
    return false;
}

void RemoteController::attachLink(PhoneLink *link)
{
    if (!link || link->isClosed() || find(link))
        return;
    const InputOrigin origin = m_nextOrigin++;
    // Held back until the approval says otherwise, which it may do before admit() returns.
    m_attached.push_back({link, origin, link->kind(), m_approval != nullptr});
    connect(link, &PhoneLink::lineReceived, this,
            [this, link](const QString &line) { execute(link, line); });
    connect(link, &PhoneLink::closed, this, [this, link] { detach(link); });
    // A link destroyed without closing (its transport torn down) still lets go.
    connect(link, &QObject::destroyed, this, [this, link] { detach(link); });
    if (m_approval) {
        switch (m_approval->admit(link)) {
        case PhoneApproval::Verdict::Allowed:
            find(link)->heldBack = false;
            break;
        case PhoneApproval::Verdict::Waiting:
            link->tellStanding(PhoneLink::Standing::AwaitingAnswer);
            break;
        case PhoneApproval::Verdict::Refused:
            // Refused a short while ago: closed before it is ever announced.
            disconnect(link, nullptr, this, nullptr);
            m_attached.pop_back();
            link->dropFor(PhoneLink::Ending::Refused);
            return;
        }
    }
    emit phoneConnected(link->kind());
}

void RemoteController::execute(PhoneLink *link, const QString &line)
{
    const Attached *from = find(link);
    if (!from || link->isClosed())
        return;
    if (from->heldBack)
        runHeldBack(link, parseCommand(line));
    else
        run(*from, parseCommand(line));
}

std::vector<PhoneLink *> RemoteController::links() const
{
    std::vector<PhoneLink *> open;
    for (const Attached &a : m_attached)
        open.push_back(a.link);
    return open;
}

RemoteController::Attached *RemoteController::find(PhoneLink *link)
{
    const auto it = std::find_if(m_attached.begin(), m_attached.end(),
                                 [link](const Attached &a) { return a.link == link; });
    return it == m_attached.end() ? nullptr : &*it;
}

void RemoteController::detach(PhoneLink *link)
{
    const auto it = std::find_if(m_attached.begin(), m_attached.end(),
                                 [link](const Attached &a) { return a.link == link; });
    if (it == m_attached.end())
        return;
    // The link may be half destroyed by now: only its address is used.
    const InputOrigin origin = it->origin;
    const PhoneLink::Kind kind = it->kind;
    disconnect(link, nullptr, this, nullptr);
    m_attached.erase(it);
    if (m_approval)
        m_approval->withdraw(link);

    // What the phone sent but the desktop has not seen yet goes with it; then the button its
    // drag still holds is released.
    m_sink.discardPending(origin);
    if (m_leftButtonHolder == link) {
        m_leftButtonHolder = nullptr;
        InputInjector(m_sink).releaseLeftButton();
    }
    emit phoneDisconnected(kind);
}

// `from` is taken by value: a command may end links, which detaches them.
void RemoteController::run(Attached from, const ParsedCommand &command)
{
    using namespace Command;
    InputInjector input(m_sink, from.origin);
    PhoneLink *link = from.link;
    std::visit(Overloaded{
                   [](const Ignored &) {},
                   [this, link](const StreamStart &) {
                       if (m_stream.setStreamingEnabled && m_screenViewingAllowed)
                           m_stream.setStreamingEnabled(link, true);
                   },
                   [this, link](const StreamStop &) {
                       if (m_stream.setStreamingEnabled)
                           m_stream.setStreamingEnabled(link, false);
                   },
                   [this, link](const Hello &) { greet(link); },
                   [this](const Disconnect &) { dropAll(); },
                   [&input](const MoveAbsolute &c) { input.moveAbsolute(c.x, c.y); },
                   [this, &input, link](const PressLeft &) {
                       if (m_leftButtonHolder)
                           return;
                       input.pressLeftButton();
                       m_leftButtonHolder = link;
                   },
                   [this, &input](const ReleaseLeft &) {
                       if (!m_leftButtonHolder)
                           return;
                       input.releaseLeftButton();
                       m_leftButtonHolder = nullptr;
                   },
                   [&input](const KeyCombo &c) { input.sendKeyCombo(c.combo); },
                   [&input](const MoveRelative &c) { input.moveRelative(c.dx, c.dy); },
                   [this, link](const ConfigureStream &c) {
                       if (m_stream.configureStream)
                           m_stream.configureStream(link, c.profile);
                   },
                   [&input](const Scroll &c) { input.scrollWheel(c.delta, c.horizontal); },
                   [this, &input](const Click &c) {
                       input.clickButton(c.button);
                       if (c.button == MouseButton::Left)
                           m_leftButtonHolder = nullptr;
                   },
                   [&input](const TypeText &c) { input.typeText(c.text); },
                   [&input](const NamedKey &c) { input.sendNamedKey(c.name); },
                   [&input](const TypeCharacter &c) { input.typeCharacter(c.ch); },
               },
               command);
}

// A phone waiting for the user's answer is greeted as always, so its app does not give up, and
// may leave; nothing else it sends runs, now or later.
void RemoteController::runHeldBack(PhoneLink *link, const ParsedCommand &command)
{
    if (std::holds_alternative<Command::Hello>(command))
        greet(link, /*heldBack=*/true);
    else if (std::holds_alternative<Command::Disconnect>(command))
        link->drop();
}

// Every link's greeting is answered here. A Bluetooth phone's is answered on every open link, as
// it always was, unless it waits for the user's answer; the others' on their own link alone.
void RemoteController::greet(PhoneLink *link, bool heldBack)
{
    if (link->kind() == PhoneLink::Kind::Bluetooth && !heldBack) {
        sendToAll(Protocol::serverReady);
        return;
    }
    link->sendLine(Protocol::serverReady);
    if (link->kind() != PhoneLink::Kind::Bluetooth)
        qDebug() << "Handshake completed with client.";
}

void RemoteController::sendToAll(const char *word)
{
    std::vector<PhoneLink *> targets = links();
    std::stable_sort(targets.begin(), targets.end(), bluetoothFirst);
    for (PhoneLink *link : targets) {
        // A reply can end a link whose peer is gone; it is then no longer attached.
        if (find(link))
            link->sendLine(word);
    }
}

void RemoteController::dropAll()
{
    std::vector<PhoneLink *> targets = links();
    std::stable_sort(targets.begin(), targets.end(), bluetoothFirst);
    for (PhoneLink *link : targets) {
        if (find(link))
            link->drop();
    }
}
