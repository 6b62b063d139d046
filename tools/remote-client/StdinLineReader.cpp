#include "StdinLineReader.h"

#include <iostream>
#include <string>
#include <thread>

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
    std::thread([shared = m_shared, self = this] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const std::lock_guard lock(shared->mutex);
            if (!shared->alive)
                return;
            QMetaObject::invokeMethod(
                self, [self, text = QString::fromStdString(line)] { emit self->lineRead(text); },
                Qt::QueuedConnection);
        }
        const std::lock_guard lock(shared->mutex);
        if (shared->alive)
            QMetaObject::invokeMethod(
                self, [self] { emit self->finished(); }, Qt::QueuedConnection);
    }).detach();
}
