#include "StdinLineReader.h"

#include <cerrno>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

StdinLineReader::StdinLineReader(QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>())
{}

StdinLineReader::~StdinLineReader()
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->alive = false;
}

void StdinLineReader::start()
{
    // Plain read(2), not std::cin: a stdio read holds the stream's lock while it blocks, and a
    // C library that flushes streams with their locks taken at exit would then never exit.
    std::thread([shared = m_shared, self = this] {
        // Called with the lock held, so the object is known to be alive.
        const auto announce = [self] {
            QMetaObject::invokeMethod(self, "deliver", Qt::QueuedConnection);
        };
        std::string pending;
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            pending.append(chunk, std::size_t(got));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                const std::lock_guard lock(shared->mutex);
                if (!shared->alive)
                    return;
                shared->lines.append(QString::fromStdString(pending.substr(0, end)));
                pending.erase(0, end + 1);
                announce();
            }
        }
        const std::lock_guard lock(shared->mutex);
        if (!shared->alive)
            return;
        // A last line without its line feed still counts, as it did for getline.
        if (!pending.empty())
            shared->lines.append(QString::fromStdString(pending));
        shared->ended = true;
        announce();
    }).detach();
}

void StdinLineReader::deliver()
{
    QStringList lines;
    bool ended = false;
    {
        const std::lock_guard lock(m_shared->mutex);
        lines.swap(m_shared->lines);
        ended = std::exchange(m_shared->ended, false);
    }
    for (const QString &line : std::as_const(lines))
        emit lineRead(line);
    if (ended)
        emit finished();
}
