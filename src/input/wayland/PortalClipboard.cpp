#include "PortalClipboard.h"

#include "PipeDrain.h"
#include "PipeFill.h"
#include "PortalSession.h"

#include "PortalNames.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDebug>

namespace {

using PortalNames::clipboardInterface;
using PortalNames::portalPath;
using PortalNames::portalService;

// What Wayland and X11 windows ask for when they paste text, and the hint that clipboard
// histories (Klipper, GNOME's history extensions) read to leave a selection out.
const QString passwordHint = QStringLiteral("x-kde-passwordManagerHint");
const QStringList offeredTypes = {QStringLiteral("text/plain;charset=utf-8"),
                                  QStringLiteral("UTF8_STRING"),
                                  QStringLiteral("text/plain"),
                                  QStringLiteral("STRING"),
                                  QStringLiteral("TEXT"),
                                  passwordHint};

// The types a text is saved under and brought back with; the plain ones without a charset
// could be anything.
const QStringList utf8Types = {QStringLiteral("text/plain;charset=utf-8"),
                               QStringLiteral("UTF8_STRING")};
const QStringList textTypes = {QStringLiteral("text/plain;charset=utf-8"),
                               QStringLiteral("UTF8_STRING"), QStringLiteral("text/plain"),
                               QStringLiteral("STRING"), QStringLiteral("TEXT")};

// How long a window may take to drain the pipe: its reader is in its own event loop.
constexpr int writeTimeoutMs = 1000;
// The user's text kept while a paste borrows the clipboard: as much as mutter itself keeps.
constexpr qsizetype savedLimit = 4 * 1024 * 1024;
constexpr int saveTimeoutMs = 1000;

// The "mime_types" of a SelectionOwnerChanged: an array, or (from mutter directly) an array
// in a structure.
QStringList mimeTypes(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QStringList>())
        return value.toStringList();
    if (!value.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument argument = value.value<QDBusArgument>();
    QStringList types;
    if (argument.currentSignature() == QLatin1String("as")) {
        argument >> types;
    } else if (argument.currentSignature() == QLatin1String("(as)")) {
        argument.beginStructure();
        argument >> types;
        argument.endStructure();
    }
    return types;
}

} // namespace

PortalClipboard::PortalClipboard(PortalSession &session, int patienceMs, int settleMs, int landMs,
                                 QObject *parent)
    : QObject(parent), m_session(session), m_bus(session.bus()), m_landMs(landMs),
      m_drain(std::make_unique<PipeDrain>())
{
    m_patience.setSingleShot(true);
    m_patience.setInterval(patienceMs);
    m_patience.callOnTimeout(this, [this] { finish(false); });
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMs);
    m_settle.callOnTimeout(this, &PortalClipboard::settled);
    connect(m_drain.get(), &PipeDrain::finished, this, &PortalClipboard::saved);
    m_bus.connect(portalService, portalPath, clipboardInterface,
                  QStringLiteral("SelectionTransfer"), this,
                  SLOT(onSelectionTransfer(QDBusMessage)));
    m_bus.connect(portalService, portalPath, clipboardInterface,
                  QStringLiteral("SelectionOwnerChanged"), this,
                  SLOT(onSelectionOwnerChanged(QDBusMessage)));
}

PortalClipboard::~PortalClipboard()
{
    // Nobody would serve the selection any more; mutter brings back its own copy of the user's
    // text, if it made one.
    if ((m_state != State::Idle || m_holdingSaved) && m_session.clipboardEnabled())
        m_bus.send(call(QStringLiteral("SetSelection")) << QVariantMap());
    wipe(m_text);
    wipe(m_saved);
    m_bus.disconnect(portalService, portalPath, clipboardInterface,
                     QStringLiteral("SelectionTransfer"), this,
                     SLOT(onSelectionTransfer(QDBusMessage)));
    m_bus.disconnect(portalService, portalPath, clipboardInterface,
                     QStringLiteral("SelectionOwnerChanged"), this,
                     SLOT(onSelectionOwnerChanged(QDBusMessage)));
}

bool PortalClipboard::isAvailable() const
{
    return m_session.clipboardEnabled();
}

QDBusMessage PortalClipboard::call(const QString &method) const
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(portalService, portalPath, clipboardInterface, method);
    message << QVariant::fromValue(QDBusObjectPath(m_session.sessionHandle()));
    return message;
}

bool PortalClipboard::isOurSession(const QDBusMessage &message) const
{
    const QVariantList arguments = message.arguments();
    return !arguments.isEmpty() && !m_session.sessionHandle().isEmpty() &&
           arguments.at(0).value<QDBusObjectPath>().path() == m_session.sessionHandle();
}

void PortalClipboard::onSelectionOwnerChanged(const QDBusMessage &message)
{
    if (!isOurSession(message) || message.arguments().size() < 2)
        return;
    const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().at(1));
    if (options.value(QStringLiteral("session_is_owner")).toBool())
        return;
    // Someone else's now: what it offers is what a paste would borrow, and what we kept of an
    // earlier owner is no longer the user's clipboard.
    m_foreignTypes = mimeTypes(options.value(QStringLiteral("mime_types")));
    m_holdingSaved = false;
    wipe(m_saved);
}

bool PortalClipboard::offer(QByteArray utf8)
{
    if (m_state != State::Idle || !isAvailable())
        return false;
    m_text = std::move(utf8);
    m_unpromptedSeen = false;
    if (!m_holdingSaved) {
        wipe(m_saved);
        m_savedHint = m_foreignTypes.contains(passwordHint);
        const auto type =
            std::find_if(utf8Types.begin(), utf8Types.end(),
                         [this](const QString &t) { return m_foreignTypes.contains(t); });
        if (type != utf8Types.end()) {
            save(*type);
            return true;
        }
    }
    setSelection();
    return true;
}

void PortalClipboard::save(const QString &type)
{
    m_state = State::Saving;
    QDBusMessage read = call(QStringLiteral("SelectionRead"));
    read << type;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *watcher) {
                watcher->deleteLater();
                if (m_state != State::Saving)
                    return;
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
                if (reply.isError()) {
                    saved({}, false);
                    return;
                }
                m_drain->start(reply.value(), savedLimit, saveTimeoutMs);
            });
}

void PortalClipboard::saved(const QByteArray &bytes, bool complete)
{
    if (m_state != State::Saving)
        return;
    m_saved = complete ? bytes : QByteArray();
    if (!complete)
        qDebug() << "Remote text: the clipboard's text could not be kept; it is left empty after "
                    "the paste";
    setSelection();
}

void PortalClipboard::setSelection()
{
    m_state = State::Offering;
    QDBusMessage set = call(QStringLiteral("SetSelection"));
    set << QVariantMap{{QStringLiteral("mime_types"), offeredTypes}};
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(set), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *watcher) {
                watcher->deleteLater();
                if (m_state != State::Offering)
                    return;
                const QDBusPendingReply<> reply = *watcher;
                if (reply.isError()) {
                    qWarning().noquote() << "Desktop portal: the clipboard refused the text ("
                                         << reply.error().message() << "): not pasted";
                    finish(false);
                    return;
                }
                m_state = State::Settling;
                if (m_unpromptedSeen)
                    settled();
                else
                    m_settle.start();
            });
}

void PortalClipboard::settled()
{
    if (m_state != State::Settling)
        return;
    m_settle.stop();
    m_state = State::Pasting;
    m_patience.start();
    emit offered();
}

void PortalClipboard::onSelectionTransfer(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (!isOurSession(message) || arguments.size() < 3)
        return;
    const quint32 serial = arguments.at(2).toUInt();
    const bool hint = arguments.at(1).toString() == passwordHint;
    if (m_state == State::Idle || m_state == State::Saving) {
        // The user's text we brought back is served to anyone, the compositor's copy included,
        // so that it outlives the session; anything else is a late asker, cancelled already.
        if (m_holdingSaved) {
            if (!hint)
                transfer(serial, m_saved, false);
            else if (m_savedHint)
                transfer(serial, QByteArrayLiteral("secret"), false);
        }
        return;
    }
    if (hint) {
        transfer(serial, QByteArrayLiteral("secret"), false);
        return;
    }
    // Before the paste key: the compositor's own copy, left unanswered.
    if (m_state != State::Pasting) {
        m_unpromptedSeen = true;
        if (m_state == State::Settling)
            settled();
        return;
    }
    transfer(serial, m_text, true);
}

void PortalClipboard::transfer(quint32 serial, QByteArray bytes, bool endsPaste)
{
    QDBusMessage write = call(QStringLiteral("SelectionWrite"));
    write << QVariant::fromValue(serial);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(write), this);
    // The text leaves memory with the release; this write keeps its own copy until done.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, serial, bytes, endsPaste](QDBusPendingCallWatcher *watcher) mutable {
                watcher->deleteLater();
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
                // The window reads in its own time; the thread that carries out the phone's
                // commands does not wait for it.
                auto *fill = new PipeFill(this);
                connect(fill, &PipeFill::finished, this,
                        [this, fill, serial, endsPaste](bool done) {
                            fill->deleteLater();
                            writeDone(serial, done);
                            if (endsPaste && m_state == State::Pasting)
                                finish(done);
                        });
                fill->start(reply.isError() ? QDBusUnixFileDescriptor() : reply.value(),
                            std::move(bytes), writeTimeoutMs);
            });
}

void PortalClipboard::writeDone(quint32 serial, bool success)
{
    QDBusMessage done = call(QStringLiteral("SelectionWriteDone"));
    done << QVariant::fromValue(serial) << success;
    m_bus.send(done);
}

void PortalClipboard::finish(bool read)
{
    if (m_state == State::Idle)
        return;
    m_patience.stop();
    m_settle.stop();
    m_drain->stop();
    m_state = State::Idle;
    wipe(m_text);
    if (m_session.clipboardEnabled()) {
        // The user's text back where it was; with nothing to bring back, no mime types: the
        // session gives the selection up, and the clipboard holds nothing of ours.
        m_holdingSaved = !m_saved.isEmpty();
        QVariantMap options;
        if (m_holdingSaved) {
            options.insert(QStringLiteral("mime_types"),
                           m_savedHint ? textTypes + QStringList{passwordHint} : textTypes);
        }
        m_bus.send(call(QStringLiteral("SetSelection")) << options);
    }
    if (!read || m_landMs <= 0) {
        emit finished(read);
        return;
    }
    QTimer::singleShot(m_landMs, this, [this] { emit finished(true); });
}

void PortalClipboard::wipe(QByteArray &bytes)
{
    bytes.fill('\0');
    bytes.clear();
}
