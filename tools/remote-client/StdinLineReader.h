#pragma once

#include <QObject>
#include <QStringList>

#include <memory>
#include <mutex>

// Reads standard input line by line on a helper thread and hands each line to the event loop,
// so typed commands go out as they are entered. The thread may still be blocked in a read when
// the program ends; it only touches this object while it is alive.
class StdinLineReader : public QObject
{
    Q_OBJECT

public:
    explicit StdinLineReader(QObject *parent = nullptr);
    ~StdinLineReader() override;
    void start();

signals:
    void lineRead(const QString &line);
    void finished();

private:
    Q_INVOKABLE void deliver();

    // Lines cross threads here, under a lock the thread sanitizer sees; the queued call that
    // announces them carries nothing, since Qt's own event queue locking is invisible to it.
    struct Shared
    {
        std::mutex mutex;
        bool alive = true;
        QStringList lines;
        bool ended = false;
    };
    std::shared_ptr<Shared> m_shared;
};
