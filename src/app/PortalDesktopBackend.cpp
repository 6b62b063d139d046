#include "PortalDesktopBackend.h"

#include "LatestFrame.h"
#include "LentKeymap.h"
#include "NullInputSink.h"
#include "PipeWireFrameReceiver.h"
#include "PortalInputSink.h"
#include "PortalSession.h"
#include "ScreencopyFrameReceiver.h"
#include "StreamDemand.h"
#include "StreamScreenGrabber.h"
#include "VirtualInputClient.h"
#include "VirtualInputSink.h"
#include "WaylandKeyboardLayout.h"

#include <QCoreApplication>
#include <QDebug>

namespace {

// Stands in while the compositor cannot be asked: every keysym is sent and left to it.
class UnknownKeyboardLayout final : public KeyboardLayout
{
public:
    bool isKnown() const override { return false; }
    int evdevCodeFor(std::uint32_t) const override { return 0; }
};

bool desktopIsKde()
{
    const QStringList desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return desktops.contains(QStringLiteral("KDE"), Qt::CaseInsensitive);
}

// KWin types a keysym that no key of the layout has by loading a keymap for it (its fake
// input, which the KDE portal uses from Plasma 6.5); mutter drops such keysyms.
bool desktopTypesAnyKeysym()
{
    return desktopIsKde();
}

// KDE's portal hands a discrete wheel step to KWin as one unit of smooth scrolling, where a
// wheel's notch is ten (a window then saw a tenth of a notch); mutter takes a step for a notch.
int wheelStepsPerNotch()
{
    return desktopIsKde() ? 10 : 1;
}

std::shared_ptr<const KeyboardLayout> connectKeyboardLayout()
{
    if (auto layout = WaylandKeyboardLayout::connect())
        return layout;
    qWarning() << "Wayland compositor not reachable: characters are typed without knowing "
                  "whether the keyboard layout has them";
    return std::make_shared<UnknownKeyboardLayout>();
}

} // namespace

PortalDesktopBackend::PortalDesktopBackend(QDBusConnection bus, QString restoreToken,
                                           QObject *parent,
                                           std::shared_ptr<VirtualInputClient> virtualInput)
    : DesktopBackend(parent), m_virtualInput(std::move(virtualInput)),
      m_session(std::make_shared<PortalSession>(
          std::move(bus), std::move(restoreToken), nullptr,
          m_virtualInput ? PortalSession::Kind::ScreenCast : PortalSession::Kind::RemoteDesktop)),
      m_layout(m_virtualInput ? nullptr : connectKeyboardLayout()),
      m_frames(std::make_shared<LatestFrame>()), m_demand(std::make_shared<StreamDemand>()),
      m_receiver(std::make_unique<PipeWireFrameReceiver>(m_frames, m_demand))
{
    if (m_virtualInput) {
        connect(m_virtualInput.get(), &VirtualInputClient::disconnected, this,
                [](const QString &reason) {
                    qWarning().noquote()
                        << "Desktop: the virtual pointer and keyboard are gone:" << reason
                        << "- remote input stops; the phone links stay up";
                });
    }
    connect(m_session.get(), &PortalSession::restoreTokenChanged, this,
            &PortalDesktopBackend::restoreTokenChanged);
    connect(m_session.get(), &PortalSession::pipeWireRemoteReady, this,
            [this](int fd, quint32 nodeId) {
                if (!m_receiver)
                    return;
                if (m_virtualInput && !m_castStarted) {
                    qDebug() << "Screen: read through the desktop portal's screen cast "
                                "(PipeWire)";
                }
                m_castStarted = true;
                m_receiver->start(fd, nodeId);
            });
    connect(m_session.get(), &PortalSession::ended, this, [this](const QString &reason) {
        if (m_receiver)
            m_receiver->stop();
        // Chosen because the compositor makes no virtual pointer or keyboard for a client: with
        // no remote desktop either, nothing on this desktop can be driven.
        if (m_session->lacksRemoteDesktop()) {
            const QString notice =
                QStringLiteral("This desktop lets no program move the pointer or type "
                               "(%1, and its compositor makes no virtual pointer or "
                               "keyboard): phones still connect, their input is dropped")
                    .arg(reason);
            qWarning().noquote() << "Desktop:" << notice;
            setNotice(notice);
            return;
        }
        // A portal that never cast (none, or one that cannot here: xdg-desktop-portal-wlr wants
        // GPU buffers) leaves the compositor's own screen copy. A cast the user refused or ended
        // stays so.
        if (m_virtualInput && !m_castStarted && !m_session->userRefused() &&
            readScreenFromCompositor(reason))
            return;
        qWarning().noquote() << "Desktop portal session ended:" << reason
                             << (m_virtualInput ? "- the screen stream stops; the phone links "
                                                  "stay up"
                                                : "- remote input and the screen stream stop; "
                                                  "the phone links stay up");
    });
    // Both come from the stream's own thread, and are handled on this one.
    connect(m_receiver.get(), &PipeWireFrameReceiver::formatChanged, this,
            [](int width, int height, const QString &format) {
                qDebug().noquote() << QStringLiteral("Screen stream: %1x%2 %3 from PipeWire")
                                          .arg(width)
                                          .arg(height)
                                          .arg(format);
            });
    connect(m_receiver.get(), &PipeWireFrameReceiver::ended, this, [](const QString &reason) {
        qWarning().noquote() << "Screen stream ended:" << reason;
    });
    if (QCoreApplication::instance()) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &PortalDesktopBackend::close);
    }
    m_session->start();
}

PortalDesktopBackend::~PortalDesktopBackend()
{
    close();
}

bool PortalDesktopBackend::readScreenFromCompositor(const QString &reason)
{
    // The output absolute moves land on when no cast says which.
    const std::vector<QRect> outputs = m_virtualInput->outputs();
    const QPoint inputOutput = outputs.empty() ? QPoint() : outputs.front().topLeft();
    // Only one receiver fills the frames and follows the demand.
    m_receiver.reset();
    m_screencopy = ScreencopyFrameReceiver::connect(m_frames, m_demand, inputOutput);
    if (!m_screencopy) {
        qWarning().noquote() << "Screen: the desktop portal casts no screen (" + reason +
                                    ") and the compositor copies none for a client: there is "
                                    "no screen stream; input still works";
        return false;
    }
    qDebug().noquote() << QStringLiteral("Screen: read as a client of the compositor "
                                         "(wlr-screencopy version %1, shared memory, output at "
                                         "%2,%3 %4x%5), since the desktop portal casts none (%6)")
                              .arg(m_screencopy->version())
                              .arg(m_screencopy->outputPosition().x())
                              .arg(m_screencopy->outputPosition().y())
                              .arg(m_screencopy->outputSize().width())
                              .arg(m_screencopy->outputSize().height())
                              .arg(reason);
    return true;
}

void PortalDesktopBackend::close()
{
    m_screencopy.reset();
    if (m_receiver)
        m_receiver->stop();
    m_session->close();
}

std::unique_ptr<InputSink> PortalDesktopBackend::takeInputSink()
{
    if (m_sinkTaken)
        return nullptr;
    m_sinkTaken = true;
    if (m_virtualInput) {
        if (auto keymap = LentKeymap::fromNames()) {
            // Absolute moves land on the output the portal casts.
            return std::make_unique<VirtualInputSink>(
                m_virtualInput, std::move(*keymap),
                [session = m_session]() -> std::optional<QPoint> {
                    if (const auto &stream = session->stream(); stream && !stream->size.isEmpty())
                        return stream->position;
                    return std::nullopt;
                });
        }
        qWarning() << "Desktop: the system's XKB data has no US layout: remote input is dropped";
        return std::make_unique<NullInputSink>();
    }
    return std::make_unique<PortalInputSink>(m_session, m_layout, desktopTypesAnyKeysym(),
                                             wheelStepsPerNotch());
}

std::unique_ptr<ScreenGrabber> PortalDesktopBackend::makeScreenGrabber()
{
    // Every grabber reads the same stream's newest picture; the stream runs while one does.
    return std::make_unique<StreamScreenGrabber>(m_frames, m_demand->hold());
}
