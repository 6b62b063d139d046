// Presses keys on a headless mutter as a person at its keyboard would, through a remote-desktop
// session of mutter's own (org.gnome.Mutter.RemoteDesktop), which asks nobody: the restore-token
// run answers the desktop portal's dialog with it. The keys go to the window that has the focus.
//
//   mutter-keys      then one line of chords on standard input for each thing to type,
//                    e.g. "alt+i alt+s"; it answers "typed LINE" on standard output
//
// A chord is key names joined by "+": modifiers (alt, ctrl, shift) are held while the last key
// is pressed and released. A key is a lowercase letter or digit, tab, return or space.
// It is started well before the keys are wanted, and taps shift once at its start: the first
// chord a new mutter session sent never reached the window (mutter takes the session's keyboard
// into its seat on its input thread), while later ones did. Exit code 0 at the end of input when
// mutter took every key, 1 when it refused one, 2 for a line it cannot read (nothing of that
// line is typed).

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QHash>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace {

const QString service = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString sessionInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");

void say(const QString &text)
{
    std::fprintf(stderr, "mutter-keys: %s\n", qPrintable(text));
}

std::optional<quint32> keysym(const QString &name)
{
    static const QHash<QString, quint32> named{
        {QStringLiteral("alt"), 0xffe9},    {QStringLiteral("ctrl"), 0xffe3},
        {QStringLiteral("shift"), 0xffe1},  {QStringLiteral("tab"), 0xff09},
        {QStringLiteral("return"), 0xff0d}, {QStringLiteral("space"), 0x20},
    };
    if (const auto found = named.constFind(name); found != named.constEnd())
        return *found;
    // Latin letters and digits have their code as their keysym.
    if (name.size() == 1 &&
        ((name[0] >= u'a' && name[0] <= u'z') || (name[0] >= u'0' && name[0] <= u'9')))
        return name[0].unicode();
    return std::nullopt;
}

class MutterKeyboard
{
public:
    explicit MutterKeyboard(QDBusConnection bus) : m_bus(std::move(bus)) {}
    ~MutterKeyboard()
    {
        if (!m_session.isEmpty())
            call(QStringLiteral("Stop"), {});
    }

    bool open()
    {
        const QDBusReply<QDBusObjectPath> created = m_bus.call(QDBusMessage::createMethodCall(
            service, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), service,
            QStringLiteral("CreateSession")));
        if (!created.isValid()) {
            say(QStringLiteral("mutter made no session: ") + created.error().message());
            return false;
        }
        m_session = created.value().path();
        return call(QStringLiteral("Start"), {});
    }

    bool key(quint32 sym, bool down)
    {
        return call(QStringLiteral("NotifyKeyboardKeysym"), {sym, down});
    }

private:
    bool call(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(service, m_session, sessionInterface, method);
        message.setArguments(arguments);
        const QDBusMessage reply = m_bus.call(message);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            say(method + QStringLiteral(" refused: ") + reply.errorMessage());
            return false;
        }
        return true;
    }

    QDBusConnection m_bus;
    QString m_session;
};

// The keysyms of each chord of a line, or nothing when a name is unknown.
std::optional<QList<QList<quint32>>> parseLine(const QString &line)
{
    QList<QList<quint32>> chords;
    for (const QString &chord : line.split(u' ', Qt::SkipEmptyParts)) {
        QList<quint32> keys;
        for (const QString &name : chord.split(u'+')) {
            const auto sym = keysym(name);
            if (!sym) {
                say(QStringLiteral("no key named \"%1\" in \"%2\"").arg(name, chord));
                return std::nullopt;
            }
            keys << *sym;
        }
        chords << keys;
    }
    return chords;
}

bool type(MutterKeyboard &keyboard, const QList<QList<quint32>> &chords)
{
    for (const QList<quint32> &keys : chords) {
        for (const quint32 sym : keys) {
            if (!keyboard.key(sym, true))
                return false;
        }
        for (auto it = keys.crbegin(); it != keys.crend(); ++it) {
            if (!keyboard.key(*it, false))
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The session lives as long as this connection: mutter ends it when its owner leaves.
    MutterKeyboard keyboard(QDBusConnection::sessionBus());
    if (!keyboard.open() || !type(keyboard, {{*keysym(QStringLiteral("shift"))}}))
        return 1;
    std::string read;
    while (std::getline(std::cin, read)) {
        const QString line = QString::fromStdString(read).trimmed();
        const auto chords = parseLine(line);
        if (!chords)
            return 2;
        if (!type(keyboard, *chords))
            return 1;
        std::printf("typed %s\n", qPrintable(line));
        std::fflush(stdout);
    }
    return 0;
}
