#pragma once

#include <QObject>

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
    struct Shared
    {
        std::mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<Shared> m_shared;
};
