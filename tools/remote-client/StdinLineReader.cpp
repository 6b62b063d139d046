#include "StdinLineReader.h"

#include <cerrno>
#include <string>
#include <thread>
#include <unistd.h>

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
                const QString line = QString::fromStdString(pending.substr(0, end));
                pending.erase(0, end + 1);
                QMetaObject::invokeMethod(
                    self, [self, line] { emit self->lineRead(line); }, Qt::QueuedConnection);
            }
        }
        const std::lock_guard lock(shared->mutex);
        if (!shared->alive)
            return;
        // A last line without its line feed still counts, as it did for getline.
        if (!pending.empty())
            QMetaObject::invokeMethod(
                self, [self, line = QString::fromStdString(pending)] { emit self->lineRead(line); },
                Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            self, [self] { emit self->finished(); }, Qt::QueuedConnection);
    }).detach();
}
